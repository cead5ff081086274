#pragma once

// What the user sees of the write journal: how a write reads (value, outcome),
// the marks on the controls whose register has a write in flight, failed or
// read back different, and the write log window.

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "WriteJournal.h"

class QMainWindow;
class QWidget;
class Ui_Registro_Escritas;
struct RelayModel;

// The record of a write of value to register index of the model, ready to
// queue: relay, addresses, label and how its value reads.
WriteRecord describeWrite(const RelayModel &m, int index, int value);

// "85.3 ºC", "2.5 ºC", "7 min", "S1 S3", "3"; the raw value follows in
// brackets when it differs from what is shown.
QString writeValueText(const WriteRecord &record, int raw);
QString writeOutcomeText(const WriteRecord &record);

// ---- Marks ----
enum class WriteMark { None, Pending, Failed, Mismatch };
WriteMark writeMarkOf(const std::optional<WriteRecord> &record);
// Name of the dynamic property that holds a control's mark ("pending",
// "failed", "mismatch" or empty), so tests read marks without pixels.
inline constexpr const char *WriteMarkProperty = "writeMark";
// Colours and tooltip of a control by the newest write of its register;
// its own look and tooltip come back when the mark goes.
void showWriteMark(QWidget *control, int index);
// The look a control has while no write mark is on it; shown at once when
// none is.
void setUnmarkedLook(QWidget *control, const QString &styleSheet, const QString &toolTip);
// The value a control shows for a register: a pending write's (queued, in
// flight or awaiting its read-back), else the table's (a poll between the
// queue and the read-back must not undo the edit on the screen).
int displayedRegisterValue(int index);
// The mark of one register on each of its controls (a relay window's
// sensor-enable boxes share the enable register).
template <typename Controls>
void showWriteMarks(const Controls &controls, int index)
{
    for (QWidget *control : controls)
        showWriteMark(control, index);
}

// ---- Write log ----
class WriteLogModel : public QAbstractTableModel
{
public:
    enum Column { Time, Relay, Register, Label, Written, Outcome, ReadBack, ColumnCount };

    explicit WriteLogModel(QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Takes the journal's news: new writes come in at the top (newest
    // first), changed ones in place, so a selection stays on its rows.
    void refresh();
    QStringList headers() const;
    QStringList rowTexts(int row) const;

private:
    const WriteRecord &recordAt(int row) const;

    std::vector<WriteRecord> m_records;  // oldest first, as the journal keeps them
    std::uint64_t m_version = ~std::uint64_t{0};
};

// Tab-separated, header first; rows in the order given.
QString writeLogTsv(const WriteLogModel &model, const std::vector<int> &rows);
// Comma-separated with quotes where a field needs them, header first.
QString writeLogCsv(const WriteLogModel &model, const std::vector<int> &rows);

class WriteLogWindow
{
public:
    explicit WriteLogWindow(QMainWindow *window);
    QMainWindow *window() const { return m_window; }
    Ui_Registro_Escritas *form() const { return m_ui; }
    WriteLogModel *model() const { return m_model; }

    void refresh();
    void show();
    // The selected rows (all when none is), tab-separated, to the clipboard.
    void copyRows();
    // Asks for a file and writes every row to it as CSV (UTF-8).
    void saveCsv();
    bool saveCsvTo(const QString &path, QString *error = nullptr);

private:
    std::vector<int> chosenRows() const;

    QMainWindow *m_window;
    Ui_Registro_Escritas *m_ui;
    WriteLogModel *m_model;
};
