/*
 * Three windows over one relay model: save its settings to a file, compare two sets of settings,
 * and write a file's settings back to the relay. The relay's side comes from captureSettings, and
 * each window asks whyNotCompletelyRead first, so a half-read relay is refused with its reasons. A
 * restore runs in stages: check() builds a plan of differing registers, confirm() tests it again,
 * saves what the relay holds and queues the writes, then follow() polls the write journal on a
 * timer until each write is settled. An incomplete restore that changed the relay offers
 * putBack(), which sends the saved file through the same check and confirmation.
 */
#include "SettingsWindows.h"

#include <QBrush>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include "FormWidgets.h"
#include "Commissioning.h"
#include "LinkStatus.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "VisualizerApp.h"
#include "WriteJournal.h"
#include "ui_Comparar_Ajustes.h"
#include "ui_Restaurar_Ajustes.h"
#include "ui_Salvar_Ajustes.h"

namespace {

// A row whose two values differ: the colour for the eye, the role for tests.
const QColor DifferenceColour(255, 214, 120);
// In the compare table it marks cells of a row whose values differ; in the restore's result column
// follow() sets it on each write not yet confirmed.
constexpr int DiffersRole = Qt::UserRole + 1;

QString bulletList(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines)
        out << QStringLiteral("• ") + line;
    return out.join(QLatin1Char('\n'));
}

// Red text for refusals, and also for the restore's summary while the link is lost or when the
// restore ends incomplete.
const QString RefusalStyle = QStringLiteral("color: rgb(170, 0, 0);");

// The restore's follow redraws its labels ten times a second: a style set
// again would polish the label again each time.
void setLabel(QLabel *label, const QString &style, const QString &text)
{
    if (label->styleSheet() != style)
        label->setStyleSheet(style);
    label->setText(text);
}

void showRefusal(QLabel *label, const QString &head, const QStringList &why)
{
    setLabel(label, RefusalStyle, head + QLatin1Char('\n') + bulletList(why));
}

// The empty style takes off the red that an earlier showRefusal may have left on the same label.
void showNote(QLabel *label, const QString &text)
{
    setLabel(label, QString(), text);
}

// The caller must hand the item to a table with setItem, which takes ownership and deletes the
// item it replaces.
QTableWidgetItem *cell(const QString &text, bool differs = false)
{
    auto *item = new QTableWidgetItem(text);
    item->setData(DiffersRole, differs);
    if (differs)
        item->setBackground(DifferenceColour);
    return item;
}

// A file's comment in a heading: a hand-edited file may hold a long one.
QString shortComment(const QString &comment)
{
    // The limit counts the ellipsis: a comment of 80 characters is shown whole, one of 81 as its
    // first 79 and "…". simplified() runs first, so line breaks and runs of spaces become single
    // spaces and the heading stays on one line.
    constexpr int Shown = 80;
    const QString line = comment.simplified();
    return line.size() <= Shown ? line : line.left(Shown - 1) + QStringLiteral("…");
}

const QString FileFilter = QStringLiteral("Ajustes de relé (*.json);;Todos os arquivos (*)");

// The address comes from the register table's entry for the model's first register, so that entry
// stands for the whole relay.
int relayAddress(const RelayModel &m)
{
    return Read_Registro_RS485[m.firstIndex].Address;
}

// Gives local time to the second; the milliseconds are dropped by the format.
QString clockText(std::chrono::system_clock::time_point t)
{
    return QDateTime::fromMSecsSinceEpoch(
               std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count())
        .toString(QStringLiteral("HH:mm:ss"));
}

// An empty list would give a lone full stop, so callers test for it first.
QString listed(const QStringList &labels)
{
    return labels.join(QStringLiteral(", ")) + QLatin1Char('.');
}

} // namespace

// ---- Save ----

SaveSettingsWindow::SaveSettingsWindow(CommissioningTools &tools, int Device)
    : m_tools(tools)
    , m_model(*findRelayModel(Device))
    , m_window(new QWidget)
    , m_ui(new Ui_Salvar_Ajustes)
{
    // Device must be a model that findRelayModel knows, since the initialiser above dereferences
    // its result. The connections below use m_window as their context, so they end with the window
    // and their captured this is not called after it is gone.
    m_ui->setupUi(m_window);
    m_window->setWindowTitle(QStringLiteral("Salvar ajustes do %1").arg(QString::fromLatin1(m_model.name)));
    m_ui->lineEdit_Comment->setMaxLength(SETTINGS_COMMENT_MAX_CHARS);
    QObject::connect(m_ui->pushButton_Save, &QPushButton::clicked, m_window, [this] { save(); });
    QObject::connect(m_ui->pushButton_Close, &QPushButton::clicked, m_window, &QWidget::hide);
    QObject::connect(m_ui->pushButton_Browse, &QPushButton::clicked, m_window, [this] {
        const QString path = askSavePath(m_window, m_window->windowTitle(), m_ui->lineEdit_File->text(), FileFilter);
        if (!path.isEmpty())
            m_ui->lineEdit_File->setText(path);
    });
}

// m_ui holds only pointers to widgets that setupUi made as children of m_window, so deleting it
// frees none of them; they go with the window.
SaveSettingsWindow::~SaveSettingsWindow()
{
    delete m_ui;
    delete m_window;
}

// The last message is cleared at each opening, so that "saved" from an earlier visit is not read
// as the result of this one.
void SaveSettingsWindow::show()
{
    m_ui->label_Relay->setText(relayIdentity(m_model));
    m_ui->label_Message->clear();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Returns true only once the file is written. The reasons from the relay and from the file name
// are gathered before refusing, so the user sees them together instead of one per attempt.
bool SaveSettingsWindow::save()
{
    QStringList why = whyNotCompletelyRead(m_model);
    // A name typed without a folder goes in the run's save folder, never in
    // the working folder (which may be "/").
    const QString path = inSaveFolder(m_ui->lineEdit_File->text().trimmed());
    if (path.isEmpty())
        why << QStringLiteral("Nenhum arquivo escolhido.");
    if (!why.isEmpty()) {
        showRefusal(m_ui->label_Message, QStringLiteral("Nada foi salvo:"), why);
        return false;
    }
    // captureSettings needs a completely read relay, which the return above has ensured.
    const RelaySettings settings = captureSettings(m_model, m_ui->lineEdit_Comment->text());
    if (const std::optional<QString> error = writeSettingsFile(path, settings)) {
        showRefusal(m_ui->label_Message, QStringLiteral("Nada foi salvo:"), {*error});
        return false;
    }
    // Done after the write succeeded, so a folder that refused the file does not become the
    // remembered one.
    rememberSaveFolder(path);
    showNote(m_ui->label_Message, QStringLiteral("Ajustes do %1 salvos em %2 (%3).")
                                      .arg(QString::fromLatin1(m_model.name), path,
                                           settings.saved.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))));
    return true;
}

// ---- Compare ----

CompareSettingsWindow::CompareSettingsWindow(CommissioningTools &tools, int Device)
    : m_tools(tools)
    , m_model(*findRelayModel(Device))
    , m_window(new QWidget)
    , m_ui(new Ui_Comparar_Ajustes)
{
    m_ui->setupUi(m_window);
    m_window->setWindowTitle(QStringLiteral("Comparar ajustes do %1").arg(QString::fromLatin1(m_model.name)));
    m_ui->tableWidget_Compare->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Entry 1 of the left combo box is a file and entry 0 the relay itself; source() and compare()
    // rely on the same order.
    auto leftIsFile = [this] {
        const bool file = m_ui->comboBox_Left->currentIndex() == 1;
        m_ui->lineEdit_LeftFile->setEnabled(file);
        m_ui->pushButton_LeftBrowse->setEnabled(file);
    };
    // Called once by hand because currentIndexChanged fires only on a change, and the fields must
    // match the initial choice too.
    leftIsFile();
    QObject::connect(m_ui->comboBox_Left, qOverload<int>(&QComboBox::currentIndexChanged), m_window, leftIsFile);
    auto browse = [this](QLineEdit *edit) {
        const QString path = QFileDialog::getOpenFileName(m_window, m_window->windowTitle(),
                                                          edit->text().isEmpty() ? saveFolder() : edit->text(), FileFilter);
        if (!path.isEmpty())
            edit->setText(path);
    };
    // browse is captured by value: it is a local of the constructor and would be gone by the time
    // the button is clicked.
    QObject::connect(m_ui->pushButton_LeftBrowse, &QPushButton::clicked, m_window,
                     [this, browse] { browse(m_ui->lineEdit_LeftFile); });
    QObject::connect(m_ui->pushButton_RightBrowse, &QPushButton::clicked, m_window,
                     [this, browse] { browse(m_ui->lineEdit_RightFile); });
    QObject::connect(m_ui->pushButton_Compare, &QPushButton::clicked, m_window, [this] { compare(); });
    QObject::connect(m_ui->pushButton_Close, &QPushButton::clicked, m_window, &QWidget::hide);
}

CompareSettingsWindow::~CompareSettingsWindow()
{
    delete m_ui;
    delete m_window;
}

void CompareSettingsWindow::show()
{
    m_ui->label_Relay->setText(relayIdentity(m_model));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Gives side A (left) or side B as settings, or nothing with the reasons appended to why. The
// relay can stand only on side A; side B is a file whatever the combo box says.
std::optional<RelaySettings> CompareSettingsWindow::source(bool left, QStringList &why) const
{
    if (left && m_ui->comboBox_Left->currentIndex() == 0) {
        QStringList notRead = whyNotCompletelyRead(m_model);
        if (!notRead.isEmpty()) {
            why << notRead;
            return std::nullopt;
        }
        return captureSettings(m_model, QString());
    }
    const QString path = (left ? m_ui->lineEdit_LeftFile : m_ui->lineEdit_RightFile)->text().trimmed();
    QStringList fileWhy;
    const std::optional<QByteArray> bytes = readSettingsFile(path, fileWhy);
    if (bytes) {
        // Compared, not written: any value the file holds can be shown.
        ParsedSettings parsed = parseSettings(*bytes, &m_model, {});
        if (parsed.settings)
            return parsed.settings;
        fileWhy << parsed.refusals;
    }
    // Both sides may fail in one comparison, so each file reason carries its side, as in "B:
    // reason". Reasons about the relay itself, added above, carry no letter.
    for (const QString &line : fileWhy)
        why << QStringLiteral("%1: %2").arg(left ? QStringLiteral("A") : QStringLiteral("B"), line);
    return std::nullopt;
}

// Compares A with B and fills the table; false when either side could not be had. Differing values
// or addresses are results, not failures, so they still return true.
bool CompareSettingsWindow::compare()
{
    QTableWidget *table = m_ui->tableWidget_Compare;
    // The old result goes first: if a source is refused below, no table or count of an earlier
    // comparison is left beside the refusal.
    table->setRowCount(0);
    m_ui->label_Summary->clear();
    m_differences = 0;
    QStringList why;
    const std::optional<RelaySettings> left = source(true, why);
    // The right side is asked for even when the left failed, so one message can name what is wrong
    // with both.
    const std::optional<RelaySettings> right = source(false, why);
    if (!left || !right) {
        showRefusal(m_ui->label_Message, QStringLiteral("Não foi possível comparar:"), why);
        return false;
    }
    // Heading of a file column: "arquivo" alone when the file has no valid save time, else
    // "arquivo (time)" or "arquivo (time, comment)".
    auto describe = [](const RelaySettings &s, const QString &fallback) {
        if (s.saved.isValid())
            return QStringLiteral("%1 (%2%3)").arg(fallback, s.saved.toString(QStringLiteral("dd/MM/yyyy HH:mm")),
                                                   s.comment.isEmpty() ? QString() : QStringLiteral(", ") + shortComment(s.comment));
        return fallback;
    };
    const bool leftLive = m_ui->comboBox_Left->currentIndex() == 0;
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Ajuste"),
         leftLive ? QStringLiteral("A: relé") : QStringLiteral("A: ") + describe(*left, QStringLiteral("arquivo")),
         QStringLiteral("B: ") + describe(*right, QStringLiteral("arquivo"))});
    const std::vector<SettingDifference> rows = compareSettings(*left, *right);
    // The rows must exist before the loop, as setItem ignores a row outside the table.
    table->setRowCount(static_cast<int>(rows.size()));
    // compareSettings returns equal rows too, so the table shows every setting, and the differing
    // ones are counted here for the summary.
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const SettingDifference &d = rows[r];
        table->setItem(r, 0, cell(d.row.label, d.differs));
        table->setItem(r, 1, cell(settingText(m_model, d.row, d.left), d.differs));
        table->setItem(r, 2, cell(settingText(m_model, d.row, d.right), d.differs));
        if (d.differs)
            ++m_differences;
    }
    table->resizeColumnsToContents();
    QStringList notes;
    if (leftLive) {
        notes << QStringLiteral("A: ajustes lidos do relé agora.");
    }
    // A different address does not stop the comparison; it is only noted. The two tests exclude
    // each other through leftLive: file against file names both addresses, while file against
    // relay says which one is the relay's.
    if (left->address != right->address && !leftLive)
        notes << QStringLiteral("Endereços diferentes: A %1, B %2.").arg(left->address).arg(right->address);
    if (leftLive && right->address != left->address)
        notes << QStringLiteral("O arquivo B foi salvo do endereço %1; o relé está no endereço %2.")
                     .arg(right->address)
                     .arg(left->address);
    showNote(m_ui->label_Message, notes.join(QLatin1Char(' ')));
    m_ui->label_Summary->setText(m_differences == 0 ? QStringLiteral("Nenhuma diferença.")
                                                    : QStringLiteral("%1 diferença(s), destacadas.").arg(m_differences));
    return true;
}

// ---- Restore ----

RestoreSettingsWindow::RestoreSettingsWindow(CommissioningTools &tools, int Device)
    : m_tools(tools)
    , m_model(*findRelayModel(Device))
    , m_window(new QWidget)
    , m_ui(new Ui_Restaurar_Ajustes)
    , m_timer(new QTimer(m_window))
{
    m_ui->setupUi(m_window);
    m_window->setWindowTitle(QStringLiteral("Restaurar ajustes no %1").arg(QString::fromLatin1(m_model.name)));
    m_ui->tableWidget_Changes->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    // Stays disabled until check() has a plan with at least one write.
    m_ui->pushButton_Confirm->setEnabled(false);
    // The timer starts in confirm() and is stopped by follow() when the last write is settled. It
    // is a child of m_window, so it is deleted with the window.
    m_timer->setInterval(100);
    QObject::connect(m_timer, &QTimer::timeout, m_window, [this] { follow(); });
    QObject::connect(m_ui->pushButton_Browse, &QPushButton::clicked, m_window, [this] {
        const QString path = QFileDialog::getOpenFileName(
            m_window, m_window->windowTitle(),
            m_ui->lineEdit_File->text().isEmpty() ? saveFolder() : m_ui->lineEdit_File->text(), FileFilter);
        if (!path.isEmpty())
            m_ui->lineEdit_File->setText(path);
    });
    QObject::connect(m_ui->pushButton_Check, &QPushButton::clicked, m_window, [this] { check(); });
    QObject::connect(m_ui->pushButton_Confirm, &QPushButton::clicked, m_window, [this] { confirm(); });
    QObject::connect(m_ui->pushButton_PutBack, &QPushButton::clicked, m_window, [this] { putBack(); });
    m_ui->pushButton_PutBack->hide();
    // Close only hides the window. The timer keeps running, so a restore under way is still
    // followed to its end and its result is there when the window is shown again.
    QObject::connect(m_ui->pushButton_Close, &QPushButton::clicked, m_window, &QWidget::hide);
    // A new file drops a plan made for the old one.
    QObject::connect(m_ui->lineEdit_File, &QLineEdit::textEdited, m_window, [this] {
        m_plan.clear();
        m_ui->pushButton_Confirm->setEnabled(false);
    });
}

RestoreSettingsWindow::~RestoreSettingsWindow()
{
    delete m_ui;
    delete m_window;
}

void RestoreSettingsWindow::show()
{
    m_ui->label_Relay->setText(relayIdentity(m_model));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// The enable register is answered first because it has no row of its own: settingRows gives one
// row per sensor bit, and any of those labels would name a single sensor. The loop skips bit rows
// for the same reason. A register with no row falls back to its index.
QString RestoreSettingsWindow::registerLabel(int index) const
{
    if (index == findRelayIndices(m_model.model)->stSen)
        return QStringLiteral("Sensores habilitados");
    for (const SettingRow &row : settingRows(m_model)) {
        if (row.index == index && !row.bit)
            return row.label;
    }
    return QString::number(index);
}

// Text of a raw register value for the plan and the results. For the enable register it lists the
// sensors whose bit is set: with three sensors, raw 5 has bits 0 and 2 set and gives "S1 S3"; raw
// 0 gives an empty text.
QString RestoreSettingsWindow::registerText(int index, int raw) const
{
    if (index == findRelayIndices(m_model.model)->stSen) {
        QStringList on;
        for (int k = 0; k < m_model.sensorCount; ++k) {
            if (raw & (1 << k))
                on << QStringLiteral("S%1").arg(k + 1);
        }
        return on.join(QLatin1Char(' '));
    }
    for (const SettingRow &row : settingRows(m_model)) {
        if (row.index == index && !row.bit)
            return settingText(m_model, row, raw);
    }
    return QString::number(raw);
}

// Turns the chosen file into a plan without writing anything. True means the file is usable,
// including when the relay already matches it; m_plan is empty then and Gravar stays disabled.
bool RestoreSettingsWindow::check()
{
    // The writes of a restore are followed to their end before another.
    if (restoring())
        return false;
    // The old plan and results are dropped before anything can fail, so that a refusal below
    // leaves nothing to confirm. Clearing m_writes is harmless here because restoring() was false.
    m_plan.clear();
    m_writes.clear();
    m_finished = false;
    m_ui->pushButton_Confirm->setEnabled(false);
    m_ui->tableWidget_Changes->setRowCount(0);
    m_ui->label_Summary->clear();

    QStringList why;
    // Kept for confirm(), which saves the found settings in this file's folder and names the file
    // in their comment, even if the field has been edited since.
    m_path = m_ui->lineEdit_File->text().trimmed();
    const std::optional<QByteArray> bytes = readSettingsFile(m_path, why);
    if (bytes) {
        // Unlike the comparison, the values must lie within the relay window's own ranges, because
        // these may be written.
        ParsedSettings parsed = parseSettings(*bytes, &m_model, m_tools.rangesOf(m_model.model));
        why << parsed.refusals;
        m_target = parsed.settings;
    }
    // Polling matters because a write is confirmed by reading the register back; a problem with it
    // refuses the restore before it starts.
    const QString polling = m_tools.pollingProblem(m_model.model);
    if (!polling.isEmpty())
        why << polling;
    why << whyNotCompletelyRead(m_model);
    // Past this point m_target is set: a file that could not be read or parsed has left its reason
    // in why and returned here.
    if (!why.isEmpty()) {
        showRefusal(m_ui->label_Message, QStringLiteral("Nada será gravado:"), why);
        return false;
    }
    const RelaySettings current = captureSettings(m_model, QString());
    // Kept for the plan's column of present values, since the plan itself holds only the new ones.
    m_before = current.values;
    m_plan = writesToRestore(current, *m_target);
    showPlan();
    if (m_plan.empty()) {
        showNote(m_ui->label_Message, QStringLiteral("O relé já tem os ajustes do arquivo: nada a gravar."));
        return true;
    }
    QString note = QStringLiteral("Serão gravados somente os %1 ajuste(s) abaixo, que diferem do arquivo. Cada escrita "
                                  "passa pela fila de escritas e é confirmada pela leitura do relé. Confirme para "
                                  "gravar.")
                       .arg(m_plan.size());
    // Another address is only a warning at this stage; confirm() asks an explicit question before
    // it writes.
    if (m_target->address != relayAddress(m_model))
        note += QStringLiteral("\nAtenção: o arquivo foi salvo do endereço %1; este relé está no endereço %2.")
                    .arg(m_target->address)
                    .arg(relayAddress(m_model));
    showNote(m_ui->label_Message, note);
    m_ui->pushButton_Confirm->setText(QStringLiteral("Gravar %1 ajuste(s)").arg(m_plan.size()));
    m_ui->pushButton_Confirm->setEnabled(true);
    return true;
}

// True only when the user chooses to write all the same. Both Enter and Escape choose No. One
// arg(name) fills %1 in both places where the text uses it.
bool RestoreSettingsWindow::otherAddressConfirmed()
{
    const QString name = QString::fromLatin1(m_model.name);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Endereço diferente"),
                    QStringLiteral("O arquivo foi salvo do %1 no endereço %2; este %1 está no endereço %3.\n\nPode "
                                   "ser a folha de ajustes de outro relé. Gravar os ajustes do arquivo neste relé "
                                   "mesmo assim?")
                        .arg(name)
                        .arg(m_target->address)
                        .arg(relayAddress(m_model)),
                    QMessageBox::Yes | QMessageBox::No, m_window);
    box.setObjectName(QStringLiteral("message_Endereco_Diferente"));
    box.setInformativeText(m_path);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Gravar mesmo assim"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Não gravar"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// One row per planned write, in the map's order of register index. confirm() fills m_writes from
// the same map, so row r of the table is m_writes[r], and follow() relies on that to place its
// results.
void RestoreSettingsWindow::showPlan()
{
    QTableWidget *table = m_ui->tableWidget_Changes;
    table->setRowCount(static_cast<int>(m_plan.size()));
    int r = 0;
    for (const auto &[index, value] : m_plan) {
        table->setItem(r, 0, cell(registerLabel(index), true));
        table->setItem(r, 1, cell(registerText(index, m_before[index])));
        table->setItem(r, 2, cell(registerText(index, value)));
        // An empty result cell is made now because follow() only updates an existing item and does
        // not create one.
        table->setItem(r, 3, cell(QString()));
        ++r;
    }
    table->resizeColumnsToContents();
}

// Queues the plan's writes after a last check and a backup of the relay's settings. True means the
// writes were queued and are being followed, not that the relay took them.
bool RestoreSettingsWindow::confirm()
{
    if (m_plan.empty() || !m_target || restoring())
        return false;
    // A file of another address may be another relay's settings sheet: it
    // is written only on the user's word, and Enter alone writes nothing.
    if (m_target->address != relayAddress(m_model) && !otherAddressConfirmed()) {
        showRefusal(m_ui->label_Message, QStringLiteral("Nada foi gravado:"),
                    {QStringLiteral("O arquivo foi salvo do endereço %1 e este relé está no endereço %2.")
                         .arg(m_target->address)
                         .arg(relayAddress(m_model))});
        return false;
    }
    // Disabled before the second check so that a refusal leaves it off. This check comes after the
    // address question, because the relay may change while that box is open.
    m_ui->pushButton_Confirm->setEnabled(false);
    // The relay may have changed since the plan was shown: what the user
    // confirmed is what is written, or nothing.
    QStringList why;
    const QString polling = m_tools.pollingProblem(m_model.model);
    if (!polling.isEmpty())
        why << polling;
    why << whyNotCompletelyRead(m_model);
    // Captures only when no reason was found, as captureSettings needs a fully read relay. What is
    // compared is the set of writes: if a register was planned to become 900 and someone has set
    // it to 900 meanwhile, its entry is missing from the new plan and the restore is refused.
    if (why.isEmpty() && writesToRestore(captureSettings(m_model, QString()), *m_target) != m_plan)
        why << QStringLiteral("Os ajustes do relé mudaram desde a verificação; verifique de novo.");
    if (!why.isEmpty()) {
        showRefusal(m_ui->label_Message, QStringLiteral("Nada foi gravado:"), why);
        // With the plan gone, confirm() refuses until check() has made a new one.
        m_plan.clear();
        return false;
    }
    // What the relay holds now is kept before anything of the file goes to
    // it: beside the file, else in the user's documents.
    const RelaySettings found = captureSettings(
        m_model, QStringLiteral("Ajustes encontrados no relé antes de restaurar %1").arg(QFileInfo(m_path).fileName()));
    // The folders are tried in this order. When the first refuses and the second accepts, path is
    // set and failures still says why the first did not, which the note below passes on.
    const FoundSettingsFile kept = saveFoundSettings(
        found, {QFileInfo(m_path).absolutePath(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)});
    // Without a saved copy there would be nothing to put back, so no write is queued. The plan is
    // still good, hence the button is enabled again for another try.
    if (kept.path.isEmpty()) {
        showRefusal(m_ui->label_Message, QStringLiteral("Nada foi gravado: os ajustes encontrados no relé não puderam "
                                                        "ser salvos antes da restauração."),
                    kept.failures);
        m_ui->pushButton_Confirm->setEnabled(true);
        return false;
    }
    m_foundPath = kept.path;
    // An offer from an earlier restore ends here, since m_foundPath now names the settings found
    // before this one.
    m_ui->pushButton_PutBack->hide();

    m_writes.clear();
    for (const auto &[index, value] : m_plan) {
        queueRegisterWrite(m_model, index, value);
        // The record's id is taken right after queueing, so that follow() tracks this very write
        // and not a later edit of the same register. 0 is stored when the journal gives no record.
        const std::optional<WriteRecord> record = writeJournal().latest(index);
        m_writes.push_back({index, value, record ? record->id : 0, registerLabel(index), QStringLiteral("na fila")});
    }
    m_finished = false;
    // The reference for noteLinkLoss: a link or relay state that began after this moment counts as
    // a loss during the restore, an older one does not.
    m_started = std::chrono::system_clock::now();
    m_linkLost = false;
    m_lossText.clear();
    // The file cannot be changed while its writes are in flight; follow() enables the choice again
    // when all are settled.
    setFileChoiceEnabled(false);
    QString note = QStringLiteral("Gravando %1 ajuste(s)… Os ajustes encontrados no relé foram salvos antes em %2.")
                       .arg(m_writes.size())
                       .arg(QDir::toNativeSeparators(m_foundPath));
    if (!kept.failures.isEmpty())
        note += QStringLiteral(" (A pasta do arquivo não os aceitou: %1)").arg(kept.failures.join(QLatin1Char(' ')));
    showNote(m_ui->label_Message, note);
    m_timer->start();
    // Shows the first results at once instead of after the timer's first 100 ms.
    follow();
    return true;
}

// m_writes is kept after the end, so it alone does not tell; m_finished separates a restore under
// way from one whose results are merely still held.
bool RestoreSettingsWindow::restoring() const
{
    return !m_writes.empty() && !m_finished;
}

void RestoreSettingsWindow::setFileChoiceEnabled(bool enabled)
{
    m_ui->lineEdit_File->setEnabled(enabled);
    m_ui->pushButton_Browse->setEnabled(enabled);
    m_ui->pushButton_Check->setEnabled(enabled);
}

// One look at the journal: works out each write's state afresh, updates its row, and closes the
// restore once every write is settled. It keeps no progress of its own between looks, so a missed
// tick loses nothing.
void RestoreSettingsWindow::follow()
{
    // A local copy of the journal. The pointers recordOf returns point into it and are good only
    // for this call.
    const std::vector<WriteRecord> records = writeJournal().snapshot();
    auto recordOf = [&records](std::uint64_t id) -> const WriteRecord * {
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            if (it->id == id)
                return &*it;
        }
        return nullptr;
    };
    // A separate pass before the main loop, because noteLinkLoss needs to know of held writes and
    // sets m_linkDownNow, which the loop's texts use.
    bool anyHeld = false;
    for (const Write &w : m_writes) {
        if (const WriteRecord *record = recordOf(w.id))
            anyHeld = anyHeld || (record->held && record->outcome == WriteOutcome::Pending);
    }
    noteLinkLoss(anyHeld);
    int r = 0;
    for (Write &w : m_writes) {
        const WriteRecord *record = recordOf(w.id);
        // The flags are rebuilt at each look. settled means no further change is awaited,
        // confirmed that the relay read back the value, written that the relay took a value.
        w.confirmed = false;
        w.settled = false;
        w.written = false;
        w.held = false;
        // Settled as a failure; left open, a write without a record would keep the restore from
        // ever ending.
        if (!record) {
            w.result = QStringLiteral("falhou: a escrita não está no registro de escritas");
            w.settled = true;
        } else {
            switch (record->outcome) {
            // A pending write is not settled, whichever text it gets. The texts go by what holds
            // it up: being retained comes before a link that is down, and that before failed
            // attempts.
            case WriteOutcome::Pending:
                w.held = record->held;
                if (record->held)
                    w.result = QStringLiteral("não gravado, retido: a comunicação caiu antes do envio; quando ela "
                                              "voltar, o programa pergunta se envia ou cancela");
                else if (m_linkDownNow)
                    w.result = QStringLiteral("não gravado, na fila: sem comunicação com o relé");
                else if (record->failedAttempts)
                    w.result = QStringLiteral("na fila (%1 tentativa(s) falharam: %2)")
                                   .arg(record->failedAttempts)
                                   .arg(QString::fromStdString(record->reason));
                else
                    w.result = QStringLiteral("na fila");
                break;
            // Taken by the relay, but confirmed only by the value read back. If 900 was written
            // and 880 is read, the write is settled and written yet not confirmed, which makes the
            // restore incomplete. With the reading still to come it stays open.
            case WriteOutcome::Done:
                w.written = true;
                if (record->readBack && *record->readBack == w.value) {
                    w.result = QStringLiteral("gravado e confirmado pela leitura");
                    w.confirmed = true;
                    w.settled = true;
                } else if (record->readBack) {
                    w.result = QStringLiteral("falhou: gravado, mas o relé leu %1")
                                   .arg(registerText(w.index, *record->readBack));
                    w.settled = true;
                } else if (record->awaitingReadBack) {
                    w.result = QStringLiteral("gravado, aguardando a leitura");
                } else {
                    w.result = QStringLiteral("gravado, sem confirmação: a leitura foi interrompida");
                    w.settled = true;
                }
                break;
            case WriteOutcome::Failed:
                // The relay may have applied it without its answer coming
                // back: the next read tells, and the restore waits for it.
                if (record->appliedUnanswered) {
                    w.result = QStringLiteral("gravado e confirmado pela leitura (a resposta do relé à escrita se "
                                              "perdeu)");
                    w.confirmed = true;
                    w.written = true;
                    w.settled = true;
                } else if (record->awaitingReadBack) {
                    w.result = QStringLiteral("falhou: %1; aguardando a leitura")
                                   .arg(QString::fromStdString(record->reason));
                } else {
                    w.result = QStringLiteral("falhou: %1").arg(QString::fromStdString(record->reason));
                    w.settled = true;
                }
                break;
            // Another edit of the register took this write's place, so its own value will not be
            // sent; it ends unconfirmed even though that edit may succeed.
            case WriteOutcome::Superseded:
                w.result = QStringLiteral("não gravado: outra edição do mesmo ajuste a substituiu");
                w.settled = true;
                break;
            case WriteOutcome::Dropped:
            case WriteOutcome::Cancelled:
                w.result = QStringLiteral("não gravado: %1").arg(QString::fromStdString(record->reason));
                w.settled = true;
                break;
            }
        }
        if (QTableWidgetItem *item = m_ui->tableWidget_Changes->item(r, 3)) {
            item->setText(w.result);
            item->setData(DiffersRole, !w.confirmed);
            // Green for confirmed, red for settled without confirmation, no colour while still
            // open.
            item->setBackground(w.confirmed ? QBrush(QColor(190, 235, 190))
                                            : (w.settled ? QBrush(QColor(250, 180, 180)) : QBrush()));
        }
        ++r;
    }
    const bool done = std::all_of(m_writes.begin(), m_writes.end(), [](const Write &w) { return w.settled; });
    // Still open: the timer goes on. The link message appears once a loss has been noted and is
    // refreshed at each look, so it also tells when the link is back.
    if (!done) {
        if (m_linkLost)
            showLinkLoss();
        return;
    }
    // The timer stops and m_finished is set before the message box below. Its exec() runs an event
    // loop in which another tick would enter follow() again and open a second box, and putBack()
    // refuses while restoring() is true.
    m_timer->stop();
    m_finished = true;
    m_plan.clear();
    setFileChoiceEnabled(true);
    const int confirmed =
        static_cast<int>(std::count_if(m_writes.begin(), m_writes.end(), [](const Write &w) { return w.confirmed; }));
    // Three endings follow from these two. With five writes, three confirmed, one misread and one
    // dropped, confirmed is 3, so complete is false and changed is true: putting back is offered.
    // If none was written, there is nothing to put back.
    const bool complete = confirmed == static_cast<int>(m_writes.size());
    const bool changed = std::any_of(m_writes.begin(), m_writes.end(), [](const Write &w) { return w.written; });
    const QString foundPath = QDir::toNativeSeparators(m_foundPath);
    QStringList lines;
    lines << QStringLiteral("Fim: %1 de %2 ajuste(s) gravados e confirmados pela leitura do relé.")
                 .arg(confirmed)
                 .arg(m_writes.size());
    // Reported even when every write was confirmed, as m_linkLost stays set once a loss has been
    // seen.
    if (m_linkLost)
        lines << QStringLiteral("Durante a restauração %1.").arg(m_lossText);
    for (const Write &w : m_writes) {
        if (!w.confirmed)
            lines << QStringLiteral("• %1: %2").arg(w.label, w.result);
    }
    if (complete)
        lines << QStringLiteral("Os ajustes encontrados no relé estão salvos em %1.").arg(foundPath);
    else if (changed)
        lines << QStringLiteral("A restauração ficou incompleta. Os ajustes que o relé tinha antes estão salvos em %1.")
                     .arg(foundPath);
    else
        lines << QStringLiteral("A restauração ficou incompleta. Nada foi alterado no relé: ele continua com os ajustes "
                                "encontrados (salvos em %1).")
                     .arg(foundPath);
    setLabel(m_ui->label_Summary, complete ? QString() : RefusalStyle, lines.join(QLatin1Char('\n')));
    showNote(m_ui->label_Message, QString());
    if (complete || !changed)
        return;
    // Half a restore is neither the file's settings nor the relay's own:
    // putting the ones found back is offered, and kept on a button.
    m_ui->pushButton_PutBack->show();
    m_ui->pushButton_PutBack->setEnabled(true);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Restauração incompleta"),
                    QStringLiteral("A restauração ficou incompleta: %1 de %2 ajuste(s) gravados e confirmados.\n\nOs "
                                   "ajustes que o relé tinha antes estão salvos em\n%3\n\nRepor os ajustes encontrados? "
                                   "A janela mostra o que será gravado, e nada é gravado antes de Gravar.")
                        .arg(confirmed)
                        .arg(m_writes.size())
                        .arg(foundPath),
                    QMessageBox::Yes | QMessageBox::No, m_window);
    box.setObjectName(QStringLiteral("message_Repor_Ajustes"));
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Repor ajustes encontrados"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Agora não"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // Yes writes nothing by itself: putBack() only prepares a plan that the user must confirm. It
    // clears m_writes, which is no longer needed here.
    if (box.exec() == QMessageBox::Yes)
        putBack();
}

// A loss between two looks leaves its mark: the link's or the relay's state
// changed since the restore began, or a write of it is held.
void RestoreSettingsWindow::noteLinkLoss(bool anyHeld)
{
    const LinkStatus &link = m_tools.app().linkStatus();
    const RelayLinkStatus *relay = m_tools.app().relayLinkStatus(m_model.model);
    const bool relayUp = relay && relay->up();
    // Refreshed at every look, before the early return, while m_linkLost and m_lossText keep the
    // first loss seen. The window can therefore say both what happened and whether the link is
    // back.
    m_linkDownNow = !link.up() || !relayUp;
    if (m_linkLost)
        return;
    // Comparing since with the start catches a link that fell and returned between two looks, when
    // up() is true again both times.
    const bool linkChanged = !link.up() || link.since > m_started;
    const bool relayChanged = !relayUp || relay->since > m_started;
    if (!linkChanged && !relayChanged && !anyHeld)
        return;
    m_linkLost = true;
    const QString name = QString::fromLatin1(m_model.name);
    // The order goes from the widest cause to the narrowest: reading stopped, the whole link, then
    // this relay. The last text is reached only when both look unchanged and a held write is the
    // sole sign of a loss.
    if (link.state == LinkStatus::State::Idle)
        m_lossText = QStringLiteral("a leitura dos relés foi parada");
    else if (!link.up())
        m_lossText = QStringLiteral("a comunicação com os relés caiu às %1").arg(clockText(link.since))
                     + (link.reason.empty() ? QString()
                                            : QStringLiteral(" (%1)").arg(QString::fromStdString(link.reason)));
    else if (linkChanged)
        m_lossText = QStringLiteral("a comunicação com os relés caiu e voltou às %1").arg(clockText(link.since));
    else if (!relayUp)
        m_lossText = QStringLiteral("o %1 deixou de responder às %2").arg(name, clockText(relay->since));
    else if (relayChanged)
        m_lossText = QStringLiteral("o %1 deixou de responder e voltou às %2").arg(name, clockText(relay->since));
    else
        m_lossText = QStringLiteral("a comunicação com os relés caiu");
}

// While the link is gone the restore is not over: which writes the relay
// has, which it has not, and what happens to the others.
void RestoreSettingsWindow::showLinkLoss()
{
    // Each write falls in exactly one list, and the order of the tests decides which: a confirmed
    // write is also written, so confirmed must be tested first.
    QStringList confirmed, unconfirmed, held, queued, notWritten;
    for (const Write &w : m_writes) {
        if (w.confirmed)
            confirmed << w.label;
        else if (w.written)
            unconfirmed << w.label;
        else if (w.held)
            held << w.label;
        else if (!w.settled)
            queued << w.label;
        else
            notWritten << QStringLiteral("%1 (%2)").arg(w.label, w.result);
    }
    // The heading stays once a loss was noted, even with the link back; the line under it gives
    // the present state.
    showRefusal(m_ui->label_Message,
                QStringLiteral("A COMUNICAÇÃO CAIU durante a restauração: %1. A restauração NÃO está completa.")
                    .arg(m_lossText),
                {m_linkDownNow ? QStringLiteral("A comunicação ainda não voltou.")
                               : QStringLiteral("A comunicação voltou.")});
    QStringList lines;
    lines << QStringLiteral("Restauração NÃO concluída: %1 de %2 ajuste(s) gravados e confirmados até agora.")
                 .arg(confirmed.size())
                 .arg(m_writes.size());
    // Empty groups are left out, so the summary names only the states that occur.
    if (!confirmed.isEmpty())
        lines << QStringLiteral("• Gravados e confirmados pela leitura: %1").arg(listed(confirmed));
    if (!unconfirmed.isEmpty())
        lines << QStringLiteral("• Gravados, sem a leitura de confirmação ainda: %1").arg(listed(unconfirmed));
    if (!held.isEmpty())
        lines << QStringLiteral("• Não gravados, retidos: %1 %2")
                     .arg(listed(held), m_linkDownNow
                                            ? QStringLiteral("Quando a comunicação voltar, o programa pergunta se os "
                                                             "envia ou cancela.")
                                            : QStringLiteral("O programa pergunta se os envia ou cancela."));
    if (!queued.isEmpty())
        lines << QStringLiteral("• Não gravados, na fila: %1").arg(listed(queued));
    if (!notWritten.isEmpty())
        lines << QStringLiteral("• Não gravados: %1").arg(listed(notWritten));
    lines << QStringLiteral("Esta janela segue cada escrita até o fim. Os ajustes encontrados no relé estão salvos em %1.")
                 .arg(QDir::toNativeSeparators(m_foundPath));
    setLabel(m_ui->label_Summary, RefusalStyle, lines.join(QLatin1Char('\n')));
}

// Prepares the return to the settings found before the last restore, as an ordinary plan from the
// saved file. True means that file passed the check; the writes still wait for Gravar, where
// confirm() saves the half-restored settings in a new file and m_foundPath moves to that one.
bool RestoreSettingsWindow::putBack()
{
    if (m_foundPath.isEmpty() || restoring())
        return false;
    m_ui->pushButton_PutBack->hide();
    // setText does not emit textEdited, so it is the check() below that replaces the old plan.
    m_ui->lineEdit_File->setText(m_foundPath);
    const bool usable = check();
    // Puts a heading above the note check() has just written, keeping its count and any address
    // warning. With an empty plan, check()'s own message, that the relay already has these
    // settings, is left as it is.
    if (usable && !m_plan.empty())
        showNote(m_ui->label_Message, QStringLiteral("Reposição dos ajustes encontrados (%1): confira abaixo e pressione "
                                                     "Gravar.\n%2")
                                          .arg(QDir::toNativeSeparators(m_ui->lineEdit_File->text()),
                                               m_ui->label_Message->text()));
    return usable;
}
