#pragma once

// Widget conventions shared by the windows of every layer: lamps, on-line
// indicators, status-bar captions and statistic selectors.

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QString>

#include <functional>

class QByteArray;
class QComboBox;
class QLCDNumber;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QMenuBar;
class QTreeWidget;
class QWidget;

inline const QString Imagem_Led_ON = QStringLiteral("Imagem/led_on.png");
inline const QString Imagem_Led_OF = QStringLiteral("Imagem/led_of.png");

// Name of the dynamic property that tells whether a lamp is lit; set
// wherever its picture is set, so tests can read lamps without pixels.
inline constexpr const char *LampOnProperty = "lampOn";

// Shows the lit or unlit lamp picture. A missing image only leaves the
// label without its picture.
void setLamp(QLabel *lamp, bool on);
bool lampIsOn(const QLabel *lamp);

// The presentation tick sets every field it shows; a field is touched only
// when what it shows changes, so unchanged widgets are not repainted.
void setTextIfChanged(QLineEdit *field, const QString &text);
void setStyleSheetIfChanged(QWidget *widget, const QString &styleSheet);
void displayIfChanged(QLCDNumber *display, int value);

// A tree view measures its first row again, every column of it, whenever
// any cell of that row changes (that row sets the height of all rows). For
// a tree whose first row changes at each refresh the row's size is measured
// once here, where the tree takes its final look, and kept.
void keepFirstRowSize(QTreeWidget *tree);

// Writes `bytes` to `path`, replacing what was there; false with the reason.
bool writeFileBytes(const QString &path, const QByteArray &bytes, QString *error);

// Where files are saved. The working folder may be anywhere (started from
// "/", it is not writable): the first save of a run proposes the user's
// documents folder (made if missing), later ones the folder last chosen.
QString documentsFolder();
QString saveFolder();
// Remembers the folder of `path` (a file just chosen or saved) for the run.
void rememberSaveFolder(const QString &path);
// A path typed without a folder is taken in saveFolder(), not the working one.
QString inSaveFolder(const QString &path);
// The save dialog of every file the program writes: proposes `fileName` in
// saveFolder() and remembers the folder chosen. Empty when the user gave up.
QString askSavePath(QWidget *parent, const QString &caption, const QString &fileName, const QString &filter);

// The "save as CSV" of a window: asks where, proposing
// "<baseName>_<yyyyMMdd_hhmmss>.csv", saves there with `save`, and says where
// it was saved, or why not in a warning titled `title`. An export that only
// starts in `save` and says where when it ends passes SaveConfirmation::ByTheSaver.
enum class SaveConfirmation { Here, ByTheSaver };
void saveCsvAs(QWidget *parent, const QString &caption, const QString &baseName, const QString &title,
               const std::function<bool(const QString &path, QString *error)> &save,
               SaveConfirmation confirmation = SaveConfirmation::Here);

// On line: "On Line", white on black; off line: "Off Line", white on red.
QLineEdit *makeOnlineIndicator(QWidget *parent = nullptr);
void setOnlineLook(QLineEdit *indicator, bool online);

// A one-line label that never widens its window: it takes the room it is
// given and ends a longer text with "…" (the whole text goes in its tooltip).
// A click on a cut text shows it whole in a message box, for a screen where
// no tooltip can be hovered (a touch pad, a glove).
class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool isElided() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// A read-only status-bar field as wide as the longest text it can be given,
// measured in its own font: a squeezed line edit scrolls a longer number so
// that only its last digits show, which reads as another figure.
class StatusField : public QLineEdit
{
public:
    explicit StatusField(const QString &longestText, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QString m_longestText;
};

// Builds a generated form into its window and ties the form object's life
// to the window's: windows live for the whole process and are deleted with
// the application object, their forms with them.
template <typename Ui>
class FormHolder : public QObject
{
public:
    explicit FormHolder(QObject *window)
        : QObject(window)
    {
    }
    Ui ui;
};

template <typename Ui, typename Window>
Ui *setupForm(Window *window)
{
    auto *holder = new FormHolder<Ui>(window);
    holder->ui.setupUi(window);
    return &holder->ui;
}

// The five figures a statistic selector offers, index 0 selected.
void fillStatisticSelector(QComboBox *selector);

// The eleven status-bar captions. A widget sits in one status bar only, so
// each status bar takes its captions from a fresh set.
class Label_divers_TK
{
public:
    Label_divers_TK();
    // Deletes the captions that were not placed into a status bar.
    ~Label_divers_TK();
    Label_divers_TK(const Label_divers_TK &) = delete;
    Label_divers_TK &operator=(const Label_divers_TK &) = delete;

    QLabel *label_Status_Super;
    QLabel *label_Status_ATA;
    QLabel *label_Status_TAR;
    QLabel *label_Status_TAR1;
    QLabel *label_Status_TAR2;
    QLabel *label_Status_Pre_DTA;
    QLabel *label_Status_DTA;
    QLabel *label_Status_Falha;
    QLabel *label_Status_TK3;
    QLabel *label_Status_TK4;
    QLabel *label_Status_TK9;
};

// ---- Keyboard ----
// A menu of a menu bar by its title as the user reads it, without its
// mnemonic: "Ajuda" finds "Aj&uda".
QMenu *menuTitled(QMenuBar *bar, const QString &title);
// F10 opens the window's first menu, as Alt does, on every style (Qt's own
// F10 comes only with some platform themes). The menus' keys then move on.
void openMenuBarOnF10(QMainWindow *window);
