/*
 * Helpers that build, refresh and measure the widgets of forms, and that choose where files are
 * saved. The refresh functions compare with what a widget already shows and touch it only on a
 * difference, so they suit repeated calls from a polling tick. Saving runs from saveCsvAs through
 * askSavePath, which proposes a name in saveFolder and remembers the folder chosen. That folder is
 * one string shared by the whole process, empty at start and not kept between runs.
 */
#include "FormWidgets.h"
#include "Pictures.h"

#include <QMouseEvent>
#include <QPainter>

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QFont>
#include <QFontMetricsF>
#include <QtMath>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTreeWidget>
#include <QVariant>

void setLamp(QLabel *lamp, bool on)
{
    // A lamp already showing the state keeps its picture: setting it again
    // would repaint it for nothing.
    // Asked of every lamp each tick: the picture it holds tells, where a
    // property would be looked up by name.
    const QPixmap picture = tkPicture(on ? Imagem_Led_ON : Imagem_Led_OF);
    // Copies of one QPixmap share a cache key, so equal keys mean the same picture without
    // comparing pixels. A null picture is kept out of the shortcut: its key is 0, as is that of a
    // lamp with no picture yet, and returning there would leave LampOnProperty unset.
    if (!picture.isNull() && lamp->pixmap(Qt::ReturnByValue).cacheKey() == picture.cacheKey())
        return;
    lamp->setPixmap(picture);
    // lampIsOn reads this property, not the picture, so a lamp's picture should be changed through
    // setLamp only.
    lamp->setProperty(LampOnProperty, on);
}

void setTextIfChanged(QLineEdit *field, const QString &text)
{
    // setText moves the cursor to the end and drops the selection and undo history, even for equal
    // text.
    if (field->text() != text)
        field->setText(text);
}

void displayIfChanged(QLCDNumber *display, int value)
{
    // A display that was never given a number shows blanks, not 0.
    constexpr const char *shownProperty = "tkDisplayed";
    const QVariant shown = display->property(shownProperty);
    // A new display has intValue() 0, so only the missing property tells that a first 0 must still
    // be drawn. intValue() is compared too, in case something else called display(): with 5
    // recorded but 7 showing, a call with 5 draws again.
    if (shown.isValid() && shown.toInt() == value && display->intValue() == value)
        return;
    display->display(value);
    display->setProperty(shownProperty, value);
}

void setStyleSheetIfChanged(QWidget *widget, const QString &styleSheet)
{
    // Setting a style sheet polishes the widget again, even the same one.
    if (widget->styleSheet() != styleSheet)
        widget->setStyleSheet(styleSheet);
}

// Gives the top row fixed size hints, from its measured height and the present column widths. They
// are a snapshot: call it again after the font or the columns change. An empty tree is left alone.
void keepFirstRowSize(QTreeWidget *tree)
{
    QTreeWidgetItem *first = tree->topLevelItem(0);
    if (!first)
        return;
    tree->ensurePolished();
    // A size is no change of what the row says: no itemChanged for it (the
    // lists act on a change of their check boxes).
    const QSignalBlocker quiet(tree);
    // Hints from an earlier call must go first, or sizeHintForRow would return the old height
    // instead of measuring the row.
    for (int column = 0; column < tree->columnCount(); ++column)
        first->setData(column, Qt::SizeHintRole, QVariant());
    const int height = tree->sizeHintForRow(0);
    for (int column = 0; column < tree->columnCount(); ++column)
        first->setSizeHint(column, QSize(tree->columnWidth(column), height));
}

// A lamp that setLamp never touched has no property and reads as off.
bool lampIsOn(const QLabel *lamp)
{
    return lamp->property(LampOnProperty).toBool();
}

QLineEdit *makeOnlineIndicator(QWidget *parent)
{
    auto *indicator = new QLineEdit(parent);
    QFont font;
    font.setPointSize(10);
    font.setBold(true);
    font.setWeight(75);
    indicator->setFont(font);
    indicator->setAlignment(Qt::AlignCenter);
    indicator->setReadOnly(true);
    setOnlineLook(indicator, false);
    return indicator;
}

void setOnlineLook(QLineEdit *indicator, bool online)
{
    if (online) {
        setStyleSheetIfChanged(indicator, QStringLiteral("color: rgb(255, 255, 255);\nbackground-color: rgb(0,0,0)"));
        setTextIfChanged(indicator, QStringLiteral("On Line"));
    } else {
        setStyleSheetIfChanged(indicator, QStringLiteral("color: rgb(255, 255, 255);\nbackground-color: rgb(255, 0, 0)"));
        setTextIfChanged(indicator, QStringLiteral("Off Line"));
    }
}

// addItems appends, so fill a selector once; a second call would list the entries twice.
void fillStatisticSelector(QComboBox *selector)
{
    selector->addItems({QStringLiteral("Msg. Tx"), QStringLiteral("Msg. Rx"), QStringLiteral("Msg Erro"),
                        QStringLiteral("% Rx"), QStringLiteral("% Erro")});
    selector->setCurrentIndex(0);
}

// The labels start without a parent and belong to this object until a layout or widget adopts
// them.
Label_divers_TK::Label_divers_TK()
    : label_Status_Super(new QLabel(QStringLiteral("Status: ")))
    , label_Status_ATA(new QLabel(QStringLiteral("Alarme: ")))
    , label_Status_TAR(new QLabel(QStringLiteral("Ventilação: ")))
    , label_Status_TAR1(new QLabel(QStringLiteral("TAR Gr1: ")))
    , label_Status_TAR2(new QLabel(QStringLiteral("TAR Gr2: ")))
    , label_Status_Pre_DTA(new QLabel(QStringLiteral("Cont. Desligamento: ")))
    , label_Status_DTA(new QLabel(QStringLiteral("Desligamento: ")))
    , label_Status_Falha(new QLabel(QStringLiteral("Falha: ")))
    , label_Status_TK3(new QLabel(QStringLiteral("TK3: ")))
    , label_Status_TK4(new QLabel(QStringLiteral("TK4: ")))
    , label_Status_TK9(new QLabel(QStringLiteral("TK9: ")))
{
}

Label_divers_TK::~Label_divers_TK()
{
    for (QLabel *label : {label_Status_Super, label_Status_ATA, label_Status_TAR, label_Status_TAR1, label_Status_TAR2,
                          label_Status_Pre_DTA, label_Status_DTA, label_Status_Falha, label_Status_TK3,
                          label_Status_TK4, label_Status_TK9}) {
        // An adopted label is deleted by its parent; deleting it here too would take it from a
        // living form. The labels must still exist at this point, as each is asked for its parent.
        if (!label->parent())
            delete label;
    }
}

// The zero width keeps a long text from widening the window; the layout decides the width and
// paintEvent cuts the text to it.
QSize ElidedLabel::sizeHint() const
{
    return {0, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

// Measures against the same rectangle paintEvent draws in: a 180 pixel text in a 120 pixel area is
// elided, one of exactly 120 is not.
bool ElidedLabel::isElided() const
{
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void ElidedLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !isElided())
        return;
    // open() returns at once, so polling goes on behind the box, which deletes itself when closed.
    // It keeps the text of the moment of the click.
    auto *box = new QMessageBox(QMessageBox::Information, window()->windowTitle(), text(), QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("message_Texto_Inteiro"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

StatusField::StatusField(const QString &longestText, QWidget *parent)
    : QLineEdit(parent)
    , m_longestText(longestText)
{
    setReadOnly(true);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The width comes from the longest text the field may show, not the present one, so with the fixed
// size policy the field keeps its width as the status changes.
QSize StatusField::sizeHint() const
{
    ensurePolished();
    QStyleOptionFrame option;
    initStyleOption(&option);
    // A line edit keeps 2 pixels beside its text on either side, and room
    // for the cursor at the end of the text.
    constexpr int innerMargin = 2;
    const int cursor = style()->pixelMetric(QStyle::PM_TextCursorWidth, &option, this);
    const QMargins text = textMargins();
    const QMargins contents = contentsMargins();
    const int textWidth = qCeil(QFontMetricsF(font()).horizontalAdvance(m_longestText));
    // For example, a text of 80.3 pixels rounds up to 81; with 2 pixels on either side and a 1
    // pixel cursor that makes 86, before margins and frame.
    const int width = textWidth + 2 * innerMargin + cursor + text.left()
                      + text.right() + contents.left() + contents.right();
    const QSize base = QLineEdit::sizeHint();
    const QSize framed = style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, base.height()), this);
    // Only the framed width is used: the base height already includes the frame, which would
    // otherwise count twice.
    return {framed.width(), base.height()};
}

QSize StatusField::minimumSizeHint() const
{
    return sizeHint();
}

bool writeFileBytes(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile file(path);
    // QFile buffers its writes, so a full disk may show only at flush(); a short write also counts
    // as failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

namespace {

QString &lastSaveFolder()
{
    static QString folder;
    return folder;
}

} // namespace

QString documentsFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // mkpath also succeeds when the folder exists already; the home folder serves when there is no
    // usable documents folder.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        folder = QDir::homePath();
    return folder;
}

QString saveFolder()
{
    const QString &last = lastSaveFolder();
    // The remembered folder may have vanished since, such as on a removed drive, so it is checked
    // at each use.
    return last.isEmpty() || !QFileInfo(last).isDir() ? documentsFolder() : last;
}

void rememberSaveFolder(const QString &path)
{
    // An empty path, from a cancelled dialog, keeps the former folder. A relative one is resolved
    // against that folder before replacing it: with /data remembered, "x/a.csv" makes it /data/x.
    if (!path.isEmpty())
        lastSaveFolder() = QFileInfo(inSaveFolder(path)).absolutePath();
}

QString inSaveFolder(const QString &path)
{
    // Empty stays empty, so callers can still tell that no file was named; joined to the folder it
    // would name the folder itself.
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    return QDir(saveFolder()).filePath(path);
}

QString askSavePath(QWidget *parent, const QString &caption, const QString &fileName, const QString &filter)
{
    const QString proposed = QDir::isAbsolutePath(fileName) ? fileName : QDir(saveFolder()).filePath(fileName);
    const QString path =
        QFileDialog::getSaveFileName(parent, caption, proposed, filter, nullptr, QFileDialog::DontUseNativeDialog);
    rememberSaveFolder(path);
    return path;
}

void saveCsvAs(QWidget *parent, const QString &caption, const QString &baseName, const QString &title,
               const std::function<bool(const QString &path, QString *error)> &save,
               SaveConfirmation confirmation)
{
    const QString path = askSavePath(
        parent, caption,
        QStringLiteral("%1_%2.csv").arg(baseName, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"))),
        QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    QString error;
    // The two-argument arg() fills both places in one pass, so a path that contains "%2" is not
    // altered by the error text.
    if (!save(path, &error))
        QMessageBox::warning(parent, title, QStringLiteral("Não foi possível salvar %1:\n%2").arg(path, error));
    else if (confirmation == SaveConfirmation::Here)
        QMessageBox::information(parent, title, QStringLiteral("Arquivo salvo em\n%1").arg(QDir::toNativeSeparators(path)));
}

QMenu *menuTitled(QMenuBar *bar, const QString &title)
{
    for (QAction *action : bar->actions()) {
        // Mnemonic marks are removed from the menu's text only, so "&Arquivo" is found by
        // "Arquivo"; pass the title without them.
        if (action->menu() && QString(action->text()).remove(QLatin1Char('&')) == title)
            return action->menu();
    }
    return nullptr;
}

void openMenuBarOnF10(QMainWindow *window)
{
    auto *f10 = new QShortcut(QKeySequence(Qt::Key_F10), window);
    f10->setObjectName(QStringLiteral("shortcutF10"));
    f10->setContext(Qt::WindowShortcut);
    QObject::connect(f10, &QShortcut::activated, window, [window] {
        QMenuBar *bar = window->menuBar();
        for (QAction *action : bar->actions()) {
            // The actions are looked through at each press, so menus added, hidden or disabled
            // later are taken into account. With no usable menu the key does nothing.
            if (action->menu() && action->isVisible() && action->isEnabled()) {
                bar->setActiveAction(action);
                return;
            }
        }
    });
}
