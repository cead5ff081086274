// Settings files end to end: the program polls a simulated TK3 and TK9 over
// a pseudo-terminal (behind a link path the simulator can take away); their
// settings are saved, changed on the relay, compared and restored through
// the relay window's "Comissionamento" windows, typed into and clicked as a
// user does, and the questions asked answered as a user does. The parse,
// the conversions and the compare are also tried on their own, without the
// windows.
#include <QtTest>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>

#include "CommissioningRig.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "RelayWindowCommon.h"
#include "SettingsWindows.h"
#include "TabOrder.h"
#include "ui_Comparar_Ajustes.h"
#include "ui_Restaurar_Ajustes.h"
#include "ui_Salvar_Ajustes.h"

using rig::LongMs;
using rig::valueAt;

namespace {

// Goes through key events so that the field reacts as it does to a user: its own length limit
// applies and its edit signals fire. Whatever the field held before is replaced. An empty text
// leaves the field empty and focused, which the comment case uses before it pastes.
void typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    // Ctrl+A selects the old text so that one Delete removes it. Without the two keys the new text
    // would be inserted into a path typed earlier.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// The mouse events are delivered before this returns, so slots connected directly to the button
// have run and callers read the labels and tables on the next line. Qt gives a disabled button no
// click, which the refused restores rely on.
void click(QPushButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// The labels of the compare table's highlighted rows.
QStringList highlightedRows(QTableWidget *table)
{
    // The highlight is read from a flag the compare keeps on the first column's item, in role
    // Qt::UserRole + 1, and not from a colour. Each row therefore needs an item in column 0. The
    // labels come out in table order, so the expected lists must be in that order too.
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 0)->data(Qt::UserRole + 1).toBool())
            out << table->item(r, 0)->text();
    }
    return out;
}

// The text of column of the compare table's row labelled label.
QString compareCell(QTableWidget *table, const QString &label, int column)
{
    // The first row with the label wins. In the compare table column 1 is the left side (A) and
    // column 2 the right side (B).
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 0)->text() == label)
            return table->item(r, column)->text();
    }
    // No such row: the empty text differs from any value a case expects, so a missing row fails
    // the comparison instead of crashing it.
    return QString();
}

// Each write of a restore with its result, for a failure's message.
QString writesText(const RestoreSettingsWindow &restore)
{
    // One line per write, such as "Alarme do sensor 2 = 853: " followed by its result so far. The
    // value is the register's, not the one in °C.
    QStringList out;
    for (const RestoreSettingsWindow::Write &w : restore.writes())
        out << QStringLiteral("%1 = %2: %3").arg(w.label).arg(w.value).arg(w.result);
    return out.join('\n');
}

// Finds the row of a setting by its key, "tripDelay_s" style for the relay's own values and
// "S4.ventilation2_C" style for a sensor's. Returns null for a key the model lacks, so the caller
// checks it first.
const SettingRow *rowOf(const RelayModel &m, const QString &key)
{
    // Static because the caller gets a pointer into this vector. The next call replaces the
    // contents, so a pointer is good until then and two rows cannot be held at once.
    static std::vector<SettingRow> rows;
    rows = settingRows(m);
    for (const SettingRow &row : rows) {
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

// Replaces an existing file. True means the file was opened and took all the bytes; it is closed
// on return, so the windows can read it straight away. The bytes need not be JSON: one case writes
// a plain "x" to get an ordinary file.
bool writeJson(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sensors are numbered from 1 as on the relay, while the array starts at 0: n = 2 reads element 1.
// n must lie within the model's sensors.
QJsonObject sensor(const QJsonObject &root, int n)
{
    return root["settings"].toObject()["sensors"].toArray()[n - 1].toObject();
}

// root.settings.sensors[n-1].key = value
void setSensorValue(QJsonObject &root, int n, const QString &key, const QJsonValue &value)
{
    // Qt's toObject() and toArray() hand out copies, so changing a nested value takes the path
    // down and then back up. Leaving out one of the assignments at the end would lose the change
    // without an error.
    QJsonObject settings = root["settings"].toObject();
    QJsonArray sensors = settings["sensors"].toArray();
    QJsonObject s = sensors[n - 1].toObject();
    // Adds the key when it is absent. A default QJsonValue() stores a JSON null here and does not
    // remove the key, which is how the "a value missing" case is made.
    s[key] = value;
    sensors[n - 1] = s;
    settings["sensors"] = sensors;
    root["settings"] = settings;
}

// The same copy, change and write back as setSensorValue, for a key that sits directly in
// "settings", such as "tripDelay_s".
void setValue(QJsonObject &root, const QString &key, const QJsonValue &value)
{
    QJsonObject settings = root["settings"].toObject();
    settings[key] = value;
    root["settings"] = settings;
}

// Answers, from inside its own loop, the question box of the given object
// name with the given button (NoButton: Enter, the default), as a user
// does. Any other box is noted and closed without a yes, so no test waits
// for an answer nobody gives.
class Answerer : public QObject
{
public:
    // With the default arguments no box is expected at all: a test creates such an Answerer around
    // a click and then checks that unexpected is empty. With a name, boxes of that object name are
    // answered and the others still count as unexpected.
    explicit Answerer(const QString &name = QString(), QMessageBox::StandardButton button = QMessageBox::NoButton)
        : m_name(name)
        , m_button(button)
    {
        // A timer is used because a message box runs its own event loop while the test's code is
        // blocked in the click or the wait that brought it up. The timer still fires inside that
        // loop and can press the button.
        m_poll.setInterval(10);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            // Looks at the active modal widget, so a modal dialog that is not a QMessageBox gives
            // null here and is left alone.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Nothing open, or the box exists but is not shown yet: the next tick, 10 ms later,
            // looks again.
            if (!box || !box->isVisible())
                return;
            // Copied before the box is answered, since the box may be gone afterwards. Both parts
            // are kept because the cases search the addresses, counts and file paths in the joined
            // text.
            const QString seen = box->text() + '\n' + box->informativeText();
            if (m_name.isEmpty() || box->objectName() != m_name) {
                unexpected << box->objectName() + ": " + seen;
                // Closes the box the way Escape would, so the test goes on and fails later on the
                // text noted in unexpected instead of hanging.
                box->reject();
                return;
            }
            // Counted before the button is pressed, yet a test waiting for asked to grow goes on
            // only after this handler has returned, so by then the answer has been given.
            asked << seen;
            // Runs while the box is still open. What it records is the state of the windows at the
            // moment of the question, which the answer may change.
            if (onAsk)
                onAsk();
            // The key goes to the box itself, so the dialog presses its default button. That
            // checks which answer is the default, where a click on a named button would not.
            if (m_button == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Return);
            else
                QTest::mouseClick(box->button(m_button), Qt::LeftButton);
        });
        // Polling starts with construction and ends with the object. An Answerer must therefore
        // exist before the click or command that can bring up the box, and stay in scope until the
        // answer has been given.
        m_poll.start();
    }
    QStringList asked;       // the texts of the questions answered
    QStringList unexpected;  // boxes of another name
    std::function<void()> onAsk;  // looks at the windows while the question is open

private:
    // Object name of the expected box. Empty matches no box, not every box.
    QString m_name;
    QMessageBox::StandardButton m_button;
    QTimer m_poll;
};

} // namespace

// The cases share one running simulator, one set of register tables and one temporary folder, and
// Qt Test runs the slots in the order they are declared. Several cases start from the TK3's first
// values (sensor alarms 1400, trip delay 2), so a case that changes a TK3 register has to bring it
// back and wait until it is read.
class TestSettingsFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The expected texts have a decimal point, as in "85.3 °C". Fixing the default locale
        // keeps numbers formatted through it the same on a machine set to a decimal comma.
        QLocale::setDefault(QLocale::c());
        // Checked first because the link path given to the simulator lies in this folder. A
        // failure in initTestCase makes Qt Test skip the cases.
        QVERIFY(m_dir.isValid());
        // The TK9 for its signed hystereses; the link, to lose it mid-restore.
        QVERIFY2(m_rig.start({"--no-drift", "--link", m_dir.filePath("relays")}, {EQ_TK3, EQ_TK9}),
                 "the TK3 and TK9 were not read completely");
    }

    void cleanupTestCase() { m_rig.stop(); }

    // Each of the three windows, opened from its menu entry, is gone through
    // with Tab in reading order.
    void windows_tabInReadingOrder_data()
    {
        // The rows carry the object name of the menu entry. The test finds both the action and the
        // window that belongs to it from this one string.
        QTest::addColumn<QString>("entry");
        QTest::newRow("Salvar ajustes") << "actionSalvar_Ajustes";
        QTest::newRow("Comparar ajustes") << "actionComparar_Ajustes";
        QTest::newRow("Restaurar ajustes") << "actionRestaurar_Ajustes";
    }

    void windows_tabInReadingOrder()
    {
        QFETCH(QString, entry);
        // The window is opened through the menu action before it is asked for, so the entry's
        // connection is tested along with the window.
        m_rig.action(EQ_TK3, entry.toLatin1().constData())->trigger();
        CommissioningTools *tools = m_rig.app->commissioning();
        // The last branch takes any name that is not one of the two above as the restore window. A
        // new row for a fourth window needs its own branch here.
        QWidget *window = entry == "actionSalvar_Ajustes"     ? tools->saveWindow(EQ_TK3)->window()
                          : entry == "actionComparar_Ajustes" ? tools->compareWindow(EQ_TK3)->window()
                                                              : tools->restoreWindow(EQ_TK3)->window();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        // Tab moves the focus only in an active window, and activation is up to the window system,
        // so the walk waits for it for up to 10 s.
        QVERIFY(QTest::qWaitForWindowActive(window, 10000));
        const TabWalk walk = walkTabOrder(window);
        // Guards the comparison below: two empty lists would be equal and a window without fields
        // would pass.
        QVERIFY(walk.readingOrder.size() >= 3);
        QCOMPARE(walk.reached, walk.readingOrder);
        // Closed so that the next row's window is the one that becomes active.
        window->close();
    }

    // Without a relay: every model's settings go to a file and come back
    // unchanged, the TK9's offset and a negative ventilation hysteresis
    // included.
    void fileRoundTrip_keepsEveryValue_data()
    {
        // The rows cover the three models by device number; the model's description and register
        // indices are looked up from it.
        QTest::addColumn<int>("device");
        QTest::newRow("TK3") << EQ_TK3;
        QTest::newRow("TK4") << EQ_TK4;
        QTest::newRow("TK9") << EQ_TK9;
    }
    void fileRoundTrip_keepsEveryValue()
    {
        QFETCH(int, device);
        const RelayModel &m = *findRelayModel(device);
        RelaySettings s;
        s.model = &m;
        s.address = 11;
        s.saved = QDateTime::currentDateTime();
        // The dash tests characters outside ASCII and the quotation marks test the escaping, both
        // of which the JSON text has to bring back unchanged.
        s.comment = QStringLiteral("Trafo 2 — ajustes \"rev. B\"");
        int k = 0;
        // The registers get 307, 314, 321 and so on. No two are alike, so two registers swapped on
        // the way to the file or back would show in the comparison of the maps.
        for (int index : settingRegisters(m))
            s.values[index] = 300 + 7 * ++k;
        const RelayIndices &ix = *findRelayIndices(device);
        // Replaces the filler with a known delay: 3 in the register is 3 min, which the file must
        // give as 180 s.
        s.values[ix.trd] = 3;
        // One bit per sensor, the lowest for sensor 1: 5 is binary 101, so sensors 1 and 3 are on
        // and sensor 2 is off. The checks on "enabled" below rest on this.
        s.values[ix.stSen] = 5;
        // hdr is negative for a model without this register. The device is tested as well because
        // the signed value is the TK9's: 65511 - 65536 = -25 tenths.
        if (ix.hdr >= 0 && device == EQ_TK9)
            s.values[ix.hdr] = 65511;  // -2.5 °C, as the relay reports it
        // Parsed with no ranges on purpose: the filler values are not meant to fit the relay
        // window's fields, and just the conversion is tried here.
        const ParsedSettings back = parseSettings(settingsFileBytes(s), &m, {});
        // Comes before the use of back.settings, which holds nothing when a file is refused.
        QVERIFY2(back.refusals.isEmpty(), qPrintable(back.refusals.join('\n')));
        QCOMPARE(back.settings->values, s.values);
        QCOMPARE(back.settings->comment, s.comment);
        QCOMPARE(back.settings->address, 11);
        // A round trip alone would also pass if writing and reading shared the same wrong
        // conversion. So the figures in the text itself are checked too, in the units a person
        // reads.
        const QJsonObject root = QJsonDocument::fromJson(settingsFileBytes(s)).object();
        QCOMPARE(root["settings"].toObject()["tripDelay_s"].toInt(), 180);
        QCOMPARE(sensor(root, 1)["enabled"].toBool(), true);
        QCOMPARE(sensor(root, 2)["enabled"].toBool(), false);
        // Registers count tenths of a degree above the model's offset. With an offset of 1000, a
        // raw 1300 would be (1300 - 1000) / 10 = 30.0 °C.
        QCOMPARE(sensor(root, 1)["alarm_C"].toDouble(), (s.values[ix.ata] - m.tempOffset) / 10.0);
        if (ix.hdr >= 0 && device == EQ_TK9)
            QCOMPARE(root["settings"].toObject()["ventilationHysteresis_C"].toDouble(), -2.5);
    }

    // The TK9's hystereses are signed 16-bit registers (no offset); its
    // temperature setpoints carry +1000 and never go below zero. Each value
    // is the same in the register, the file, the texts, the compare and the
    // restore, at the ends of the relay window's ranges too.
    void tk9Registers_oneValueFromRegisterToFileAndBack_data()
    {
        // Each row gives one setting in its three forms: raw is the unsigned register, file the
        // number in the JSON and text what the windows show. They must agree in both directions.
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("raw");
        QTest::addColumn<double>("file");
        QTest::addColumn<QString>("text");
        // A negative hysteresis is stored in two's complement: -5.0 °C is -50 tenths, and 65536 -
        // 50 = 65486.
        QTest::newRow("HDR -5.0") << "ventilationHysteresis_C" << 65486 << -5.0 << "-5.0 °C";
        QTest::newRow("HDR -50.0, the field's minimum") << "ventilationHysteresis_C" << 65036 << -50.0 << "-50.0 °C";
        // The smallest step below zero is the largest register value, 65535. Read as unsigned it
        // would come out as 6553.5.
        QTest::newRow("HDR -0.1") << "ventilationHysteresis_C" << 65535 << -0.1 << "-0.1 °C";
        QTest::newRow("HDR 250.0, the field's maximum") << "ventilationHysteresis_C" << 2500 << 250.0 << "250.0 °C";
        QTest::newRow("HDA 0.1") << "alarmHysteresis_C" << 1 << 0.1 << "0.1 °C";
        // Here the sign comes from the offset: 500 - 1000 = -500 tenths, so -50.0 °C. The same
        // temperature in the hysteresis above is 65036, so mixing up the two encodings fails one
        // of the rows.
        QTest::newRow("alarm -50.0, offset and no sign") << "S1.alarm_C" << 500 << -50.0 << "-50.0 °C";
        QTest::newRow("trip 250.0") << "S9.trip_C" << 3500 << 250.0 << "250.0 °C";
        QTest::newRow("ventilation GR2 -0.5") << "S4.ventilation2_C" << 995 << -0.5 << "-0.5 °C";
    }
    void tk9Registers_oneValueFromRegisterToFileAndBack()
    {
        QFETCH(QString, key);
        QFETCH(int, raw);
        QFETCH(double, file);
        QFETCH(QString, text);
        const RelayModel &m = relayTK9();
        const SettingRow *row = rowOf(m, key);
        // rowOf gives null for a key the TK9 does not have. Stopping here makes a misspelt row
        // fail plainly instead of dereferencing null.
        QVERIFY(row);
        // Values are compared in whole tenths. qRound is needed because a product such as -0.1 *
        // 10 is computed in floating point, and a plain cast would cut a result just short of the
        // whole number.
        QCOMPARE(settingValue(*row, raw), qRound(file * 10));
        QCOMPARE(withSettingValue(*row, 0, qRound(file * 10)), raw);
        QCOMPARE(settingText(m, *row, raw), text);

        RelaySettings relay = captureSettings(m, QString());
        // Starts from what the relay really reports and changes one register, so the rest of the
        // file is plausible and stays within the ranges used below.
        relay.values[row->index] = raw;
        const QByteArray bytes = settingsFileBytes(relay);
        const QJsonObject root = QJsonDocument::fromJson(bytes).object();
        // row->sensor is the sensor's number counted from 1, or 0 for a value of the whole relay,
        // which sits directly in "settings".
        const QJsonObject holder = row->sensor ? sensor(root, row->sensor) : root["settings"].toObject();
        QCOMPARE(holder[row->jsonKey].toDouble(), file);

        // Here the relay window's own ranges apply, so the rows at -50.0 and 250.0 also show that
        // both ends of a range are accepted.
        const ParsedSettings parsed = parseSettings(bytes, &m, m_rig.app->commissioning()->rangesOf(EQ_TK9));
        QVERIFY2(parsed.refusals.isEmpty(), qPrintable(parsed.refusals.join('\n')));
        QCOMPARE(parsed.settings->values.at(row->index), raw);
        for (const SettingDifference &d : compareSettings(relay, *parsed.settings))
            QVERIFY2(!d.differs, qPrintable(d.row.label));
        // Equal settings must lead to an empty plan: a restore writes differences and not the
        // whole file.
        QVERIFY(writesToRestore(relay, *parsed.settings).empty());

        // A relay that holds another value gets exactly the register value.
        RelaySettings other = relay;
        // 30 tenths, 3.0 °C, is the value of none of the rows, so the two sides are sure to
        // differ. In a register with the offset it becomes 1030, in a hysteresis it stays 30.
        other.values[row->index] = withSettingValue(*row, 0, 30);
        // The map goes from register index to raw value. For -5.0 °C it must hold 65486 and not
        // -50, and nothing else may be in it.
        QCOMPARE(writesToRestore(other, *parsed.settings), (std::map<int, int>{{row->index, raw}}));
    }

    // A name typed without a folder, in a program started from "/": saved in
    // the user's documents folder (made when missing), and the note says where.
    void save_nameWithoutFolder_goesToTheDocumentsFolder()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // Kept to be put back: the environment and the current folder belong to the whole process,
        // so the later cases would see any change left here.
        const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
        const QString oldCwd = QDir::currentPath();
        // The new home is empty, so there is no Documents folder and saving has to make it.
        qputenv("HOME", home.path().toLocal8Bit());
        // Qt looks up a user's documents folder in a file under this configuration folder. With
        // the variable unset it looks below the new home, finds no such file and falls back to
        // Documents there, not to the real user's folder.
        qunsetenv("XDG_CONFIG_HOME");
        // A name without a folder would normally resolve against the current folder. From "/" that
        // would be the root, which tells the two behaviours apart.
        QDir::setCurrent("/");
        const QString documents = QDir(home.path()).filePath("Documents");

        m_rig.action(EQ_TK3, "actionSalvar_Ajustes")->trigger();
        SaveSettingsWindow *save = m_rig.app->commissioning()->saveWindow(EQ_TK3);
        typeInto(save->form()->lineEdit_File, "ajustes_tk3.json");
        click(save->form()->pushButton_Save);
        // Taken now because the checks come after the clean-up.
        const QString note = save->form()->label_Message->text();

        // The environment is put back before the first check on the result. A failed QVERIFY
        // leaves the function at once, and the rest of the run would go on with a home folder that
        // no longer exists.
        qputenv("HOME", oldHome);
        // qgetenv returns an empty array for an unset variable, so empty is treated as unset here.
        if (oldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
        QDir::setCurrent(oldCwd);
        const QString saved = QDir(documents).filePath("ajustes_tk3.json");
        QVERIFY2(QFileInfo::exists(saved), qPrintable(note));
        QVERIFY2(note.contains(saved), qPrintable(note));
    }

    // The whole round on the TK9 with its ventilation hysteresis at -5.0 °C:
    // the file holds -5.0, the compare finds nothing, the restore writes the
    // register the relay reads back.
    void tk9NegativeHysteresis_savedComparedAndRestored()
    {
        const QString path = m_dir.filePath("tk9.json");
        // Queued as the unsigned register value, -5.0 °C being 65486. The write goes out to the
        // simulated relay, and the wait that follows sees it once polling has read it back.
        Write_Registro_RS485[Write_TK9_HDR].queue(65486);
        QTRY_COMPARE_WITH_TIMEOUT(valueAt(Read_TK9_HDR), 65486, LongMs);
        // Saving and comparing take the relay's values from the read tables and are refused until
        // the model has been read completely, so the click has to wait for this.
        QTRY_VERIFY_WITH_TIMEOUT(whyNotCompletelyRead(relayTK9()).isEmpty(), LongMs);

        m_rig.action(EQ_TK9, "actionSalvar_Ajustes")->trigger();
        SaveSettingsWindow *save = m_rig.app->commissioning()->saveWindow(EQ_TK9);
        typeInto(save->form()->lineEdit_File, path);
        click(save->form()->pushButton_Save);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(file.readAll()).object()["settings"].toObject()["ventilationHysteresis_C"].toDouble(),
                 -5.0);

        m_rig.action(EQ_TK9, "actionComparar_Ajustes")->trigger();
        CompareSettingsWindow *compare = m_rig.app->commissioning()->compareWindow(EQ_TK9);
        typeInto(compare->form()->lineEdit_RightFile, path);
        click(compare->form()->pushButton_Compare);
        QCOMPARE(highlightedRows(compare->form()->tableWidget_Compare), QStringList());
        // An empty table would also give no highlighted rows. This cell shows that the comparison
        // took place and that the live value was read with its sign.
        QCOMPARE(compareCell(compare->form()->tableWidget_Compare, "Histerese da ventilação", 1), QString("-5.0 °C"));

        // Moves the relay away from the file, to 3.0 °C, so that the restore has exactly one thing
        // to do.
        Write_Registro_RS485[Write_TK9_HDR].queue(30);
        QTRY_COMPARE_WITH_TIMEOUT(valueAt(Read_TK9_HDR), 30, LongMs);
        QTRY_VERIFY_WITH_TIMEOUT(whyNotCompletelyRead(relayTK9()).isEmpty(), LongMs);
        m_rig.action(EQ_TK9, "actionRestaurar_Ajustes")->trigger();
        RestoreSettingsWindow *restore = m_rig.app->commissioning()->restoreWindow(EQ_TK9);
        typeInto(restore->form()->lineEdit_File, path);
        click(restore->form()->pushButton_Check);
        QTableWidget *changes = restore->form()->tableWidget_Changes;
        // A refused file would leave no rows, so the window's message is what explains a failure
        // here.
        QVERIFY2(changes->rowCount() == 1, qPrintable(restore->form()->label_Message->text()));
        QCOMPARE(changes->item(0, 0)->text(), QString("Histerese da ventilação"));
        QCOMPARE(changes->item(0, 1)->text(), QString("3.0 °C"));
        QCOMPARE(changes->item(0, 2)->text(), QString("-5.0 °C"));
        // The file was saved from this same relay and address, so no question is due. Any box that
        // does appear is closed and reported below.
        Answerer none;
        click(restore->form()->pushButton_Confirm);
        // finished() turns true after the writes have been read back or given up, so this waits
        // for the outcome and not just for the sending.
        QTRY_VERIFY_WITH_TIMEOUT(restore->finished(), LongMs);
        QCOMPARE(none.unexpected, QStringList());
        // The journal keeps what was sent to the register, so it must show 65486. The two checks
        // after it cover the window's verdict and the relay's answer. The TK9 is left at -5.0 °C.
        QCOMPARE(writeJournal().latest(Write_TK9_HDR)->value, 65486);
        QVERIFY2(restore->writes().at(0).confirmed, qPrintable(restore->writes().at(0).result));
        QCOMPARE(valueAt(Read_TK9_HDR), 65486);
    }

    // A key given twice in one object: QJsonDocument would keep one of the
    // values without a word, so the file is refused naming the key. The same
    // key in different objects, or a key's text inside a string, is none.
    void repeatedKey_refusesTheFileNamingIt_data()
    {
        // Each row edits the text the program writes. This cannot be done on a QJsonObject, which
        // holds a key once.
        QTest::addColumn<QString>("find");     // first occurrence in the file the program writes
        QTest::addColumn<QString>("replace");
        QTest::addColumn<QString>("reason");   // empty: the file is taken
        // The added model is a different one, TK4, so whichever of the two a parser kept, the
        // choice would matter.
        QTest::newRow("model twice in the main object")
            << "\"address\"" << "\"model\": \"TK4\", \"address\""
            << "Chave repetida: \"model\" aparece mais de uma vez no objeto principal do arquivo";
        QTest::newRow("settings twice") << "\"address\"" << "\"settings\": {}, \"address\""
                                        << "Chave repetida: \"settings\" aparece mais de uma vez no objeto principal";
        QTest::newRow("alarm twice in sensor 2") << "\"sensor\": 2" << "\"sensor\": 2, \"alarm_C\": 85.3"
                                                 << "Chave repetida: \"alarm_C\" aparece mais de uma vez em "
                                                    "settings › sensors › item 2;";
        QTest::newRow("the same key spelt with an escape")
            << "\"sensor\": 1" << "\"sensor\": 1, \"alarm\\u005fC\": 85.3"
            << "Chave repetida: \"alarm_C\" aparece mais de uma vez em settings › sensors › item 1;";
        QTest::newRow("trip delay twice") << "\"tripDelay_s\"" << "\"tripDelay_s\": 60, \"tripDelay_s\""
                                          << "Chave repetida: \"tripDelay_s\" aparece mais de uma vez em settings;";
        // An empty find text leaves the file alone. "alarm_C" occurs once per sensor there, in
        // separate objects, and that must not count as a repetition.
        QTest::newRow("the file as written: one key per sensor") << "" << "" << "";
        // Depends on the file being made with an empty comment, which is the text replaced here.
        QTest::newRow("keys inside a string")
            << "\"comment\": \"\"" << "\"comment\": \"\\\"alarm_C\\\": 1, \\\"alarm_C\\\": 2\"" << "";
        // "a" comes back at several depths, inside objects and lists, but at most once in each
        // object. The unknown key "extra" is no reason for a refusal either.
        QTest::newRow("one key in nested objects and lists")
            << "\"address\"" << "\"extra\": {\"a\": 1, \"b\": {\"a\": 2}, \"c\": [{\"a\": 1}, {\"a\": [1, {\"a\": 2}]}]}, \"address\""
            << "";
    }
    void repeatedKey_refusesTheFileNamingIt()
    {
        QFETCH(QString, find);
        QFETCH(QString, replace);
        QFETCH(QString, reason);
        QByteArray bytes = settingsFileBytes(captureSettings(relayTK3(), QString()));
        if (!find.isEmpty()) {
            const int at = bytes.indexOf(find.toUtf8());
            // If the written layout changed, for instance its spacing, the text would not be found
            // and the row would test an unaltered file. This stops it instead.
            QVERIFY2(at >= 0, qPrintable(find));
            // Replaces the first occurrence alone, by position.
            bytes.replace(at, find.toUtf8().size(), replace.toUtf8());
        }
        QJsonParseError error;
        QJsonDocument::fromJson(bytes, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);  // valid JSON: only the repetition is wrong
        const ParsedSettings parsed = parseSettings(bytes, &relayTK3(), {});
        if (reason.isEmpty()) {
            QVERIFY2(parsed.refusals.isEmpty(), qPrintable(parsed.refusals.join('\n')));
            return;
        }
        // A refused file yields no settings at all, so no caller can go on with one of the two
        // values.
        QVERIFY(!parsed.settings);
        QVERIFY2(parsed.refusals.join('\n').contains(reason), qPrintable(parsed.refusals.join('\n')));
    }

    // A number no register can hold is no setting: it is refused in words
    // and figures as the windows write them, never as a double in
    // scientific notation, whether the file is restored (the window's
    // ranges) or compared (none).
    void implausibleNumber_isRefusedInPlainWords_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("key");  // "version", "S<n>.<key>" or a key of "settings"
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<QString>("reason");
        // The addition expected when 6548.6 is found in the TK9's ventilation hysteresis. That
        // figure is 65486 / 10: the register of -5.0 °C read without its sign.
        const QString hdrHint = " Versões anteriores do programa gravavam assim a histerese negativa -5.0 °C; "
                                "corrija o valor no arquivo.";
        // Divides evenly, -2147483640 / 60 = -35791394 min, so the check for whole minutes does
        // not catch it. It is the size of the number that has to be refused.
        QTest::newRow("trip delay of -2147483640 s")
            << EQ_TK3 << "tripDelay_s" << -2147483640.0 << true
            << "Tempo de desligamento: -2147483640 s não é um valor possível para o relé (faixa do relé: 0 a 20 min).";
        // Too large for a 32-bit integer, so converting before checking would go wrong. The text
        // must give all thirteen digits.
        QTest::newRow("trip delay of 10^12 s")
            << EQ_TK3 << "tripDelay_s" << 1e12 << true
            << "Tempo de desligamento: 1000000000000 s não é um valor possível para o relé (faixa do relé: 0 a 20 min).";
        // Written out this number would have 301 digits, so the expected reason gives no figure
        // and says only that it is not a possible number.
        QTest::newRow("alarm of 10^300 °C")
            << EQ_TK3 << "S1.alarm_C" << 1e300 << true
            << "Alarme do sensor 1: o valor do arquivo não é um número possível para o relé (faixa do relé: 1.0 a "
               "200.0 °C).";
        QTest::newRow("alarm of 10^300 °C, compared")
            << EQ_TK3 << "S1.alarm_C" << 1e300 << false
            << "Alarme do sensor 1: o valor do arquivo não é um número possível para o relé.";
        QTest::newRow("alarm below zero on a TK3")
            << EQ_TK3 << "S2.alarm_C" << -12.5 << true
            << "Alarme do sensor 2: -12.5 °C não é um valor possível para o relé (faixa do relé: 1.0 a 200.0 °C).";
        // -3000.0 °C is -30000 tenths. Adding the offset of 1000 gives -29000, and a register with
        // no sign cannot hold that.
        QTest::newRow("TK9 trip below what its offset leaves")
            << EQ_TK9 << "S3.trip_C" << -3000.0 << true
            << "Desligamento do sensor 3: -3000.0 °C não é um valor possível para o relé (faixa do relé: -50.0 a "
               "250.0 °C).";
        QTest::newRow("TK9 HDR -5.0 as earlier versions saved it")
            << EQ_TK9 << "ventilationHysteresis_C" << 6548.6 << true
            << "Histerese da ventilação: 6548.6 °C não é um valor possível para o relé (faixa do relé: -50.0 a "
               "250.0 °C)." + hdrHint;
        QTest::newRow("TK9 HDR -5.0 as earlier versions saved it, compared")
            << EQ_TK9 << "ventilationHysteresis_C" << 6548.6 << false
            << "Histerese da ventilação: 6548.6 °C não é um valor possível para o relé." + hdrHint;
        // The version is a number from the file too. Unlike the refusal of version 2, this one
        // leaves the figure out.
        QTest::newRow("version 10^300")
            << EQ_TK3 << "version" << 1e300 << true
            << "O arquivo é de uma versão do formato mais nova; este programa lê até a versão 1.";
    }
    void implausibleNumber_isRefusedInPlainWords()
    {
        QFETCH(int, device);
        QFETCH(QString, key);
        QFETCH(double, value);
        QFETCH(bool, ranges);
        QFETCH(QString, reason);
        const RelayModel &m = *findRelayModel(device);
        // Built from the relay's own settings, so the one value changed below is what makes the
        // file wrong.
        QJsonObject root = settingsToJson(captureSettings(m, QString()));
        // "S1.alarm_C" splits into sensor 1 and key "alarm_C". Keys such as "tripDelay_s" do not
        // match and go to "settings".
        const QRegularExpression sensorKey("^S(\\d+)\\.(.+)$");
        const QRegularExpressionMatch match = sensorKey.match(key);
        // The version sits at the top of the file and not in "settings", so it has to be handled
        // before the other keys.
        if (key == "version")
            root["version"] = value;
        else if (match.hasMatch())
            setSensorValue(root, match.captured(1).toInt(), match.captured(2), value);
        else
            setValue(root, key, value);
        // Empty ranges are how a compare parses: a file may be looked at without fitting the relay
        // window's fields, but a number no register can hold is refused in both.
        const ParsedSettings parsed = parseSettings(
            QJsonDocument(root).toJson(), &m, ranges ? m_rig.app->commissioning()->rangesOf(device) : SettingRanges{});
        const QString why = parsed.refusals.join('\n');
        QVERIFY(!parsed.settings);
        // Looks for the reason as a whole entry of the list, so one extra or missing word fails,
        // such as a range shown when none was given.
        QVERIFY2(parsed.refusals.contains(reason), qPrintable(why));
        // A digit, an e and another digit, with or without a sign between them, as in "1e+300".
        // The joined text of all refusals is searched, not just the expected one.
        QVERIFY2(!why.contains(QRegularExpression("\\d[eE][+-]?\\d")), qPrintable(why));
    }

    // A file of 100 MB is no settings file: it is refused with the reason
    // before it is read, in either window; a text past the limit handed to
    // the parse is refused as well.
    void oversizedFile_isRefusedWithTheReason_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("restore window") << "restore";
        QTest::newRow("compare window") << "compare";
        QTest::newRow("parse, one byte past the limit") << "parse";
    }
    void oversizedFile_isRefusedWithTheReason()
    {
        QFETCH(QString, where);
        if (where == "parse") {
            // One byte past the limit of 1048576. The spaces are not valid JSON either, so the
            // exact list below also shows that the size is the single reason given.
            const ParsedSettings parsed = parseSettings(QByteArray(SETTINGS_FILE_MAX_BYTES + 1, ' '), &relayTK3(), {});
            QVERIFY(!parsed.settings);
            QCOMPARE(parsed.refusals, QStringList({"O arquivo tem 1048577 bytes, grande demais para um arquivo de "
                                                   "ajustes (limite de 1 MB; um arquivo de ajustes tem poucos kB)."}));
            return;
        }
        const QString path = m_dir.filePath("huge.json");
        {
            // The braces close the file before a window opens it.
            QFile huge(path);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            QVERIFY(huge.resize(100 * 1024 * 1024));  // sparse: costs no disk
        }
        // 100 * 1024 * 1024 bytes count as 100 MB, in the same units as the 1 MB limit. Both
        // windows must give this text after their own opening words.
        const QString reason = "O arquivo tem 100 MB, grande demais para um arquivo de ajustes";
        if (where == "restore") {
            m_rig.action(EQ_TK3, "actionRestaurar_Ajustes")->trigger();
            RestoreSettingsWindow *restore = m_rig.app->commissioning()->restoreWindow(EQ_TK3);
            typeInto(restore->form()->lineEdit_File, path);
            click(restore->form()->pushButton_Check);
            const QString message = restore->form()->label_Message->text();
            QVERIFY2(message.startsWith("Nada será gravado:") && message.contains(reason), qPrintable(message));
            QVERIFY(!restore->form()->pushButton_Confirm->isEnabled());
        } else {
            m_rig.action(EQ_TK3, "actionComparar_Ajustes")->trigger();
            CompareSettingsWindow *compare = m_rig.app->commissioning()->compareWindow(EQ_TK3);
            // Index 0 is the relay itself. With a usable left side the refusal can come from B
            // alone.
            compare->form()->comboBox_Left->setCurrentIndex(0);
            typeInto(compare->form()->lineEdit_RightFile, path);
            click(compare->form()->pushButton_Compare);
            QVERIFY2(compare->form()->label_Message->text().contains("B: " + reason),
                     qPrintable(compare->form()->label_Message->text()));
            // No rows may be shown beside a refusal, including those of a comparison made earlier.
            QCOMPARE(compare->form()->tableWidget_Compare->rowCount(), 0);
        }
        QFile::remove(path);
    }

    // The comment is capped where it is typed, so a paste of any length
    // saves the first 500 characters; a hand-edited file's long comment
    // still compares, shortened in the table's heading.
    void longComment_isCutOnSaving_andShortenedInTheCompareHeading()
    {
        m_rig.action(EQ_TK3, "actionSalvar_Ajustes")->trigger();
        SaveSettingsWindow *save = m_rig.app->commissioning()->saveWindow(EQ_TK3);
        QLineEdit *comment = save->form()->lineEdit_Comment;
        // 100 characters more than the field takes, so the cut has something to remove.
        QApplication::clipboard()->setText(QString(600, QChar('x')));
        // Used to empty the field and focus it; the text itself comes from the clipboard through
        // Ctrl+V.
        typeInto(comment, QString());
        QTest::keyClick(comment, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(comment->text().size(), SETTINGS_COMMENT_MAX_CHARS);
        const QString path = m_dir.filePath("comment.json");
        typeInto(save->form()->lineEdit_File, path);
        click(save->form()->pushButton_Save);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The field could show less than it saves, so the file is checked as well: 500 characters
        // and no more.
        QCOMPARE(QJsonDocument::fromJson(file.readAll()).object()["comment"].toString(),
                 QString(SETTINGS_COMMENT_MAX_CHARS, QChar('x')));

        QJsonObject root = settingsToJson(captureSettings(relayTK3(), QString()));
        // 900 * 1024 = 921600 one-byte characters, which stays under the limit of 1048576 bytes
        // with the settings added. The file is therefore long but not refused for its size.
        root["comment"] = QString(900 * 1024, QChar('y'));
        const QString longFile = m_dir.filePath("long-comment.json");
        QVERIFY(writeJson(longFile, QJsonDocument(root).toJson()));
        m_rig.action(EQ_TK3, "actionComparar_Ajustes")->trigger();
        CompareSettingsWindow *compare = m_rig.app->commissioning()->compareWindow(EQ_TK3);
        compare->form()->comboBox_Left->setCurrentIndex(0);
        typeInto(compare->form()->lineEdit_RightFile, longFile);
        click(compare->form()->pushButton_Compare);
        // Rows mean the file was accepted; the heading checked next would prove nothing about a
        // refused one.
        QVERIFY(compare->form()->tableWidget_Compare->rowCount() > 0);
        // Column 2 is the side of file B, whose heading carries that file's comment. The text must
        // end in an ellipsis and the closing bracket.
        const QString heading = compare->form()->tableWidget_Compare->horizontalHeaderItem(2)->text();
        QVERIFY2(heading.size() < 120 && heading.endsWith("yyy…)"), qPrintable(heading));
    }

    // The settings as found go beside the chosen file, else into the next
    // folder that takes them (the user's documents); a second file of the
    // same second gets its own name; when no folder takes them, each says why.
    void settingsAsFound_goToTheFirstFolderThatTakesThem_data()
    {
        QTest::addColumn<QStringList>("folders");  // "bad": a folder that cannot be made
        QTest::addColumn<int>("taken");            // index into folders, -1 none
        QTest::newRow("beside the chosen file") << QStringList{"beside", "documents"} << 0;
        QTest::newRow("beside refused, the documents take it") << QStringList{"bad", "documents"} << 1;
        QTest::newRow("no folder takes it") << QStringList{"bad", "bad"} << -1;
    }
    void settingsAsFound_goToTheFirstFolderThatTakesThem()
    {
        QFETCH(QStringList, folders);
        QFETCH(int, taken);
        QTemporaryDir dir;
        // An ordinary file. No folder can be made below it, whatever rights the test runs with,
        // which makes the "bad" folders fail reliably.
        QVERIFY(writeJson(dir.filePath("a-file"), "x"));
        QStringList paths;
        // The other folders do not exist yet either, so the save also has to make the one it uses.
        for (const QString &f : folders)
            paths << (f == "bad" ? dir.filePath("a-file/under-a-file") : dir.filePath(f));
        RelaySettings found = captureSettings(relayTK3(), "antes");
        // A fixed time makes the file name predictable, down to the second: 18:30:05 becomes
        // 18-30-05.
        found.saved = QDateTime(QDate(2026, 12, 15), QTime(18, 30, 5));
        const FoundSettingsFile kept = saveFoundSettings(found, paths);
        if (taken < 0) {
            QVERIFY(kept.path.isEmpty());
            // One reason for each folder tried, and each must name its folder so that the user
            // knows where the save was attempted.
            QCOMPARE(kept.failures.size(), 2);
            for (const QString &why : kept.failures)
                QVERIFY2(why.contains("under-a-file"), qPrintable(why));
            return;
        }
        QCOMPARE(kept.path, QDir(paths[taken]).filePath("TK3_ajustes_encontrados_2026-12-15_18-30-05.json"));
        // The folders before the one taken have each failed once, so the count equals the index: 0
        // when the first takes it, 1 when the second does.
        QCOMPARE(kept.failures.size(), taken);
        QFile file(kept.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const ParsedSettings back = parseSettings(file.readAll(), &relayTK3(), {});
        QVERIFY2(back.settings, qPrintable(back.refusals.join('\n')));
        QCOMPARE(back.settings->values, found.values);
        // The same settings and the same second would give the same name. The file already there
        // is kept and the new one gets "_2".
        const FoundSettingsFile second = saveFoundSettings(found, paths);
        QCOMPARE(QFileInfo(second.path).fileName(), QString("TK3_ajustes_encontrados_2026-12-15_18-30-05_2.json"));
    }

    // The TK4 is not polled: its settings cannot be saved, and nothing is.
    void saveWhileTheRelayWasNotReadCompletely_isRefusedAndNoFileIsMade()
    {
        const QString path = m_dir.filePath("tk4.json");
        m_rig.action(EQ_TK4, "actionSalvar_Ajustes")->trigger();
        SaveSettingsWindow *save = m_rig.app->commissioning()->saveWindow(EQ_TK4);
        // The window opens all the same; the refusal comes when saving is tried, with its reason
        // in the window.
        QVERIFY(save->window()->isVisible());
        typeInto(save->form()->lineEdit_File, path);
        click(save->form()->pushButton_Save);
        QVERIFY2(save->form()->label_Message->text().contains("O TK4 ainda não foi lido por completo"),
                 qPrintable(save->form()->label_Message->text()));
        // Checks that the refusal comes before the file is created, so no empty file is left
        // behind.
        QVERIFY(!QFile::exists(path));
    }

    // The whole round: save, change two setpoints on the relay, compare
    // (exactly those two), restore (exactly those two written and read back).
    void saveChangeTwoCompareRestore_writesExactlyTheTwoAndReadsThemBack()
    {
        const QString path = m_dir.filePath("tk3.json");
        // Read from the live tables and then checked against the simulator's first values. If an
        // earlier case left the relay changed, this fails here and not somewhere further on.
        const int alarm2 = valueAt(Read_TK3_ATA_S2);
        const int delay = valueAt(Read_TK3_TRD);
        QCOMPARE(alarm2, 1400);
        QCOMPARE(delay, 2);

        m_rig.action(EQ_TK3, "actionSalvar_Ajustes")->trigger();
        SaveSettingsWindow *save = m_rig.app->commissioning()->saveWindow(EQ_TK3);
        typeInto(save->form()->lineEdit_Comment, "Trafo 1, folha rev. A");
        typeInto(save->form()->lineEdit_File, path);
        click(save->form()->pushButton_Save);
        QVERIFY2(save->form()->label_Message->text().startsWith("Ajustes do TK3 salvos em"),
                 qPrintable(save->form()->label_Message->text()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(root["model"].toString(), QString("TK3"));
        QCOMPARE(root["version"].toInt(), 1);
        QCOMPARE(root["address"].toInt(), 3);
        QCOMPARE(root["firmware"].toInt(), 1536);
        QCOMPARE(root["comment"].toString(), QString("Trafo 1, folha rev. A"));
        // Register 1400 is 140.0 °C, as the TK3 has no offset, and the register's 2 min are 120 s
        // in the file.
        QCOMPARE(sensor(root, 2)["alarm_C"].toDouble(), 140.0);
        QCOMPARE(root["settings"].toObject()["tripDelay_s"].toInt(), 120);

        // Someone changes two setpoints on the relay.
        Write_Registro_RS485[Write_TK3_ATA_S2].queue(853);
        Write_Registro_RS485[Write_TK3_TRD].queue(7);
        // Both values are tested in one condition, so the compare starts when the two changes have
        // been read back.
        QTRY_VERIFY_WITH_TIMEOUT(valueAt(Read_TK3_ATA_S2) == 853 && valueAt(Read_TK3_TRD) == 7, LongMs);

        m_rig.action(EQ_TK3, "actionComparar_Ajustes")->trigger();
        CompareSettingsWindow *compare = m_rig.app->commissioning()->compareWindow(EQ_TK3);
        QCOMPARE(compare->form()->comboBox_Left->currentIndex(), 0);  // the relay, live
        typeInto(compare->form()->lineEdit_RightFile, path);
        click(compare->form()->pushButton_Compare);
        // Exactly these two and in this order. A third label would mean that a setting nobody
        // touched was reported.
        QCOMPARE(highlightedRows(compare->form()->tableWidget_Compare),
                 QStringList({"Alarme do sensor 2", "Tempo de desligamento"}));
        QCOMPARE(compare->form()->label_Summary->text(), QString("2 diferença(s), destacadas."));
        QTableWidget *table = compare->form()->tableWidget_Compare;
        // Checks which side is which: the relay's new 853, 85.3 °C, on the left and the file's
        // 140.0 °C on the right.
        for (int r = 0; r < table->rowCount(); ++r) {
            if (table->item(r, 0)->text() == "Alarme do sensor 2") {
                QCOMPARE(table->item(r, 1)->text(), QString("85.3 °C"));
                QCOMPARE(table->item(r, 2)->text(), QString("140.0 °C"));
            }
        }

        m_rig.action(EQ_TK3, "actionRestaurar_Ajustes")->trigger();
        RestoreSettingsWindow *restore = m_rig.app->commissioning()->restoreWindow(EQ_TK3);
        typeInto(restore->form()->lineEdit_File, path);
        click(restore->form()->pushButton_Check);
        QTableWidget *changes = restore->form()->tableWidget_Changes;
        QCOMPARE(changes->rowCount(), 2);
        QCOMPARE(changes->item(0, 0)->text(), QString("Alarme do sensor 2"));
        QCOMPARE(changes->item(0, 1)->text(), QString("85.3 °C"));
        QCOMPARE(changes->item(0, 2)->text(), QString("140.0 °C"));
        QCOMPARE(changes->item(1, 0)->text(), QString("Tempo de desligamento"));
        QVERIFY(restore->form()->pushButton_Confirm->isEnabled());
        // The button says how many writes a click will make, which has to match the rows listed
        // above it.
        QCOMPARE(restore->form()->pushButton_Confirm->text(), QString("Gravar 2 ajuste(s)"));

        // The journal covers the whole run, so new writes are recognised by counting from its
        // present length.
        const std::size_t before = writeJournal().snapshot().size();
        Answerer none;  // the file is the relay's own: nothing to ask
        click(restore->form()->pushButton_Confirm);
        QTRY_VERIFY_WITH_TIMEOUT(restore->finished(), LongMs);
        QCOMPARE(none.unexpected, QStringList());
        const std::vector<WriteRecord> records = writeJournal().snapshot();
        // Two new records and not one more: settings that already agree are not written again.
        // Their order follows the table.
        QCOMPARE(records.size(), before + 2);
        QCOMPARE(records[before].index, Write_TK3_ATA_S2);
        QCOMPARE(records[before].value, 1400);
        QCOMPARE(records[before + 1].index, Write_TK3_TRD);
        QCOMPARE(records[before + 1].value, 2);
        for (const RestoreSettingsWindow::Write &w : restore->writes())
            QVERIFY2(w.confirmed, qPrintable(w.result));
        QCOMPARE(changes->item(0, 3)->text(), QString("gravado e confirmado pela leitura"));
        QVERIFY2(restore->form()->label_Summary->text().startsWith(
                     "Fim: 2 de 2 ajuste(s) gravados e confirmados pela leitura do relé."),
                 qPrintable(restore->form()->label_Summary->text()));
        QCOMPARE(valueAt(Read_TK3_ATA_S2), 1400);
        QCOMPARE(valueAt(Read_TK3_TRD), 2);

        // The settings the relay had were kept beside the file first.
        const QString found = restore->foundPath();
        // The folder is compared on its own because the name depends on the time of the restore.
        QCOMPARE(QFileInfo(found).absolutePath(), QFileInfo(path).absolutePath());
        // The optional number at the end allows for a second file made in the same second.
        QVERIFY2(QRegularExpression("^TK3_ajustes_encontrados_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d(_\\d+)?\\.json$")
                     .match(QFileInfo(found).fileName())
                     .hasMatch(),
                 qPrintable(found));
        QFile kept(found);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const ParsedSettings asFound = parseSettings(kept.readAll(), &relayTK3(), {});
        QVERIFY2(asFound.settings, qPrintable(asFound.refusals.join('\n')));
        // The file must hold 853 and 7, the values just before the restore. Had it been taken
        // after the writes it would show 1400 and 2 and be of no use for going back.
        QCOMPARE(asFound.settings->values.at(Read_TK3_ATA_S2), 853);
        QCOMPARE(asFound.settings->values.at(Read_TK3_TRD), 7);
        QVERIFY(restore->form()->label_Summary->text().contains("Os ajustes encontrados no relé estão salvos em " + found));
        // The offer to put the found settings back is for a restore that ended partly done; this
        // one was complete.
        QVERIFY(restore->form()->pushButton_PutBack->isHidden());

        // Nothing differs any more: a second check has nothing to write.
        click(restore->form()->pushButton_Check);
        // The check compares with the relay as it reads now, so the rows of the finished restore
        // must be gone too.
        QCOMPARE(changes->rowCount(), 0);
        QVERIFY(!restore->form()->pushButton_Confirm->isEnabled());
        QCOMPARE(restore->form()->label_Message->text(),
                 QString("O relé já tem os ajustes do arquivo: nada a gravar."));
    }

    // A file that cannot be used is refused with its reasons, and not one
    // write is queued.
    void restoreOfABadFile_isRefusedBeforeAnythingIsWritten_data()
    {
        // The change is a short word that the test turns into an edit; the reason is a part of the
        // message expected for it.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another model") << "model TK4" << "O arquivo é de um TK4; este relé é um TK3.";
        QTest::newRow("newer format version") << "version 2"
                                              << "O arquivo é da versão 2 do formato; este programa lê até a versão 1.";
        QTest::newRow("malformed JSON") << "cut" << "O arquivo não é JSON válido:";
        QTest::newRow("not a settings file") << "format" << "não é um arquivo de ajustes de relé";
        QTest::newRow("alarm above the field's range")
            << "S1 alarm 250" << "Alarme do sensor 1: 250.0 °C fora da faixa do relé (1.0 a 200.0 °C).";
        QTest::newRow("hysteresis below the field's range")
            << "alarmHysteresis 0.5" << "Histerese do alarme: 0.5 °C fora da faixa do relé (1.0 a 10.0 °C).";
        // 1260 / 60 = 21 min, a whole number but one more than the range allows. The 90 s further
        // down are 1.5 min and fail for the other reason.
        QTest::newRow("trip delay above the range") << "tripDelay 1260"
                                                    << "Tempo de desligamento: 21 min fora da faixa do relé (0 a 20 min).";
        QTest::newRow("trip delay no register holds")
            << "tripDelay -2147483640"
            << "Tempo de desligamento: -2147483640 s não é um valor possível para o relé (faixa do relé: 0 a 20 min).";
        QTest::newRow("trip delay not whole minutes") << "tripDelay 90"
                                                      << "Tempo de desligamento: 90 s não é um número inteiro de minutos.";
        QTest::newRow("two decimals") << "S3 trip 150.25" << "Desligamento do sensor 3: 150.25 °C tem mais de uma casa decimal.";
        QTest::newRow("a value missing") << "S2 trip missing" << "Desligamento do sensor 2: falta o valor numérico";
        QTest::newRow("every sensor off") << "all off" << "Nenhum sensor habilitado";
        QTest::newRow("a key twice") << "alarm twice"
                                     << "Chave repetida: \"alarm_C\" aparece mais de uma vez em settings › sensors › item 1";
        QTest::newRow("no file") << "no file" << "Não foi possível abrir";
    }
    void restoreOfABadFile_isRefusedBeforeAnythingIsWritten()
    {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        // Starts from settings the relay would accept, so the one change made below is the reason
        // for the refusal.
        QJsonObject root = settingsToJson(captureSettings(relayTK3(), QString()));
        QByteArray bytes;
        if (change == "model TK4")
            root["model"] = "TK4";
        else if (change == "version 2")
            root["version"] = 2;
        else if (change == "format")
            root["format"] = "something else";
        else if (change == "S1 alarm 250")
            setSensorValue(root, 1, "alarm_C", 250.0);
        else if (change == "alarmHysteresis 0.5")
            setValue(root, "alarmHysteresis_C", 0.5);
        else if (change == "tripDelay 1260")
            setValue(root, "tripDelay_s", 1260);
        else if (change == "tripDelay -2147483640")
            setValue(root, "tripDelay_s", -2147483640.0);
        else if (change == "tripDelay 90")
            setValue(root, "tripDelay_s", 90);
        else if (change == "S3 trip 150.25")
            setSensorValue(root, 3, "trip_C", 150.25);
        else if (change == "S2 trip missing")
            setSensorValue(root, 2, "trip_C", QJsonValue());
        else if (change == "all off")
            for (int n = 1; n <= 3; ++n)
                setSensorValue(root, n, "enabled", false);
        // "cut", "alarm twice" and "no file" match none of the branches above. They need the text
        // or the path and are handled from here on.
        bytes = QJsonDocument(root).toJson();
        // Drops the second half, so the text stops in the middle of an open object.
        if (change == "cut")
            bytes.chop(bytes.size() / 2);
        // QByteArray::replace changes every occurrence. With the TK3's three sensors "sensor": 1
        // occurs once; with ten or more it would match sensor 10 as well.
        if (change == "alarm twice")
            bytes.replace("\"sensor\": 1", "\"sensor\": 1, \"alarm_C\": 85.3");
        // Named after the row, with spaces made underscores. Each row thus has a path of its own,
        // and the one for "no file" does not exist.
        const QString path = m_dir.filePath(QString("bad-%1.json").arg(QTest::currentDataTag()).replace(' ', '_'));
        if (change != "no file")
            QVERIFY(writeJson(path, bytes));

        m_rig.action(EQ_TK3, "actionRestaurar_Ajustes")->trigger();
        RestoreSettingsWindow *restore = m_rig.app->commissioning()->restoreWindow(EQ_TK3);
        typeInto(restore->form()->lineEdit_File, path);
        // Counted before the check, so a write queued by the check itself would be noticed as well
        // as one queued by the confirm button.
        const std::size_t before = writeJournal().snapshot().size();
        click(restore->form()->pushButton_Check);
        const QString message = restore->form()->label_Message->text();
        QVERIFY2(message.startsWith("Nada será gravado:") && message.contains(reason), qPrintable(message));
        QVERIFY(!restore->form()->pushButton_Confirm->isEnabled());
        QCOMPARE(restore->form()->tableWidget_Changes->rowCount(), 0);
        // The confirm button does nothing either.
        click(restore->form()->pushButton_Confirm);
        // Compares the whole journal's length, so a write to any register of any relay would fail
        // it.
        QCOMPARE(writeJournal().snapshot().size(), before);
    }

    // A relay that is not polled cannot be restored: its writes could not
    // be confirmed.
    void restoreToARelayThatIsNotPolled_isRefusedWithTheReasons()
    {
        // Built by hand from the read table as it stands, since the TK4 is not polled. The file
        // has the right model, which leaves the state of the relay as the reason to refuse.
        RelaySettings s;
        s.model = &relayTK4();
        for (int index : settingRegisters(relayTK4()))
            s.values[index] = Read_Registro_RS485[index].Value;
        const QString path = m_dir.filePath("tk4-defaults.json");
        QVERIFY(writeJson(path, settingsFileBytes(s)));
        m_rig.action(EQ_TK4, "actionRestaurar_Ajustes")->trigger();
        RestoreSettingsWindow *restore = m_rig.app->commissioning()->restoreWindow(EQ_TK4);
        typeInto(restore->form()->lineEdit_File, path);
        click(restore->form()->pushButton_Check);
        const QString message = restore->form()->label_Message->text();
        // Both reasons must appear together: what is wrong now and what is missing because of it.
        QVERIFY2(message.contains("O TK4 não está sendo lido: selecione-o e pressione Play.")
                     && message.contains("O TK4 ainda não foi lido por completo"),
                 qPrintable(message));
        QVERIFY(!restore->form()->pushButton_Confirm->isEnabled());
    }

    // Two files side by side; a file of another model cannot be compared.
    void compareTwoFiles_highlightsTheirDifferences_andRefusesAnotherModel()
    {
        RelaySettings a = captureSettings(relayTK3(), "A");
        RelaySettings b = a;
        // 50 is 5.0 °C. The other change, 5 or binary 101, switches sensor 2 off and leaves 1 and
        // 3 on, so just that sensor's row may be highlighted.
        b.values[Read_TK3_HDA] = 50;
        b.values[Read_TK3_ST_SEN] = 5;
        QVERIFY(writeJson(m_dir.filePath("a.json"), settingsFileBytes(a)));
        QVERIFY(writeJson(m_dir.filePath("b.json"), settingsFileBytes(b)));
        m_rig.action(EQ_TK3, "actionComparar_Ajustes")->trigger();
        CompareSettingsWindow *compare = m_rig.app->commissioning()->compareWindow(EQ_TK3);
        compare->form()->comboBox_Left->setFocus();
        // The list is moved with the keyboard from the relay at index 0 to the file at index 1, so
        // the left field is used and the relay's live values are not.
        QTest::keyClick(compare->form()->comboBox_Left, Qt::Key_Down);
        QCOMPARE(compare->form()->comboBox_Left->currentIndex(), 1);
        typeInto(compare->form()->lineEdit_LeftFile, m_dir.filePath("a.json"));
        typeInto(compare->form()->lineEdit_RightFile, m_dir.filePath("b.json"));
        click(compare->form()->pushButton_Compare);
        QCOMPARE(highlightedRows(compare->form()->tableWidget_Compare),
                 QStringList({"Histerese do alarme", "Sensor 2 habilitado"}));

        RelaySettings tk4;
        tk4.model = &relayTK4();
        // The values themselves do not matter, since the model is what is refused, but each
        // register needs one for the file to be written. 15, binary 1111, switches the four
        // sensors on.
        for (int index : settingRegisters(relayTK4()))
            tk4.values[index] = 100;
        tk4.values[Read_TK4_ST_SEN] = 15;
        QVERIFY(writeJson(m_dir.filePath("tk4.json"), settingsFileBytes(tk4)));
        typeInto(compare->form()->lineEdit_RightFile, m_dir.filePath("tk4.json"));
        click(compare->form()->pushButton_Compare);
        // The table still held the comparison above, so this also shows that a refusal clears old
        // rows.
        QCOMPARE(compare->form()->tableWidget_Compare->rowCount(), 0);
        QVERIFY2(compare->form()->label_Message->text().contains("B: O arquivo é de um TK4; este relé é um TK3."),
                 qPrintable(compare->form()->label_Message->text()));
    }

    // A file saved from another slave address may be another relay's: the
    // restore asks, with both addresses, and Enter alone writes nothing.
    void fileOfAnotherAddress_isWrittenOnlyOnTheUsersWord_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("Enter: not written") << int(QMessageBox::NoButton);
        QTest::newRow("Não gravar") << int(QMessageBox::No);
        QTest::newRow("Gravar mesmo assim") << int(QMessageBox::Yes);
    }
    void fileOfAnotherAddress_isWrittenOnlyOnTheUsersWord()
    {
        QFETCH(int, answer);
        // Two changes: the address brings up the question and the alarm of 130.0 °C gives the
        // restore one write to make. With nothing to write there would be nothing to confirm.
        RelaySettings other = captureSettings(relayTK3(), "TK3 do painel 2");
        other.address = 4;
        other.values[Read_TK3_ATA_S1] = 1300;
        const QString path = m_dir.filePath("address-4.json");
        QVERIFY(writeJson(path, settingsFileBytes(other)));

        m_rig.action(EQ_TK3, "actionRestaurar_Ajustes")->trigger();
        RestoreSettingsWindow *restore = m_rig.app->commissioning()->restoreWindow(EQ_TK3);
        typeInto(restore->form()->lineEdit_File, path);
        click(restore->form()->pushButton_Check);
        // At this stage the address is a warning and not a refusal: the question comes when the
        // user confirms.
        QVERIFY2(restore->form()->label_Message->text().contains(
                     "Atenção: o arquivo foi salvo do endereço 4; este relé está no endereço 3."),
                 qPrintable(restore->form()->label_Message->text()));
        const std::size_t before = writeJournal().snapshot().size();
        // Created before the click because the question opens as a result of it.
        Answerer answerer("message_Endereco_Diferente", QMessageBox::StandardButton(answer));
        click(restore->form()->pushButton_Confirm);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.asked.size(), 1, LongMs);
        QCOMPARE(answerer.unexpected, QStringList());
        QVERIFY2(answerer.asked[0].startsWith("O arquivo foi salvo do TK3 no endereço 4; este TK3 está no endereço 3."),
                 qPrintable(answerer.asked[0]));
        // The question also names the file, so the user can see which one is meant.
        QVERIFY(answerer.asked[0].contains(path));
        // Enter and the No button must end the same way: the journal has not grown, the window
        // says so and the relay keeps its 1400. These rows return here with nothing to put back.
        if (answer != QMessageBox::Yes) {
            QCOMPARE(writeJournal().snapshot().size(), before);
            QVERIFY2(restore->form()->label_Message->text().startsWith("Nada foi gravado:"),
                     qPrintable(restore->form()->label_Message->text()));
            QCOMPARE(valueAt(Read_TK3_ATA_S1), 1400);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(restore->finished(), LongMs);
        QCOMPARE(writeJournal().latest(Write_TK3_ATA_S1)->value, 1300);
        QCOMPARE(valueAt(Read_TK3_ATA_S1), 1300);

        // The compare says the same of the file.
        m_rig.action(EQ_TK3, "actionComparar_Ajustes")->trigger();
        CompareSettingsWindow *compare = m_rig.app->commissioning()->compareWindow(EQ_TK3);
        // The warning compares the file's address with the relay's, so the left side has to be the
        // live relay.
        compare->form()->comboBox_Left->setCurrentIndex(0);
        typeInto(compare->form()->lineEdit_RightFile, path);
        click(compare->form()->pushButton_Compare);
        QVERIFY2(compare->form()->label_Message->text().contains(
                     "O arquivo B foi salvo do endereço 4; o relé está no endereço 3."),
                 qPrintable(compare->form()->label_Message->text()));

        // The restore changed the simulated relay for good; later cases expect sensor 1's alarm at
        // 1400 again.
        putBack(Write_TK3_ATA_S1, Read_TK3_ATA_S1, 1400);
    }

    // A restore that ends partly done leaves the relay with neither the
    // file's settings nor its own: putting the ones found back is offered
    // (the window lists it, Gravar writes it), and kept on a button when
    // the offer is declined. When no write reached the relay nothing is
    // offered: it still holds the settings found. The relay refuses every
    // write while the restore is confirmed; the trip delay typed into the
    // relay window replaces the restore's own write of it before the relay
    // takes writes again.
    void partialRestore_offersToPutTheSettingsFoundBack_data()
    {
        QTest::addColumn<bool>("refuseAll");
        QTest::addColumn<int>("answer");  // to the offer; NoButton: no offer expected
        QTest::newRow("every write refused: nothing to put back") << true << int(QMessageBox::NoButton);
        QTest::newRow("one write replaced: put back on the offer") << false << int(QMessageBox::Yes);
        QTest::newRow("one write replaced: offer declined, the button later") << false << int(QMessageBox::No);
    }
    void partialRestore_offersToPutTheSettingsFoundBack()
    {
        QFETCH(bool, refuseAll);
        QFETCH(int, answer);
        RelaySettings sheet = captureSettings(relayTK3(), "folha rev. C");
        sheet.values[Read_TK3_ATA_S2] = 853;
        sheet.values[Read_TK3_TRD] = 7;
        const QString path = m_dir.filePath(QString("partial-%1.json").arg(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(writeJson(path, settingsFileBytes(sheet)));
        m_rig.action(EQ_TK3, "actionRestaurar_Ajustes")->trigger();
        RestoreSettingsWindow *restore = m_rig.app->commissioning()->restoreWindow(EQ_TK3);
        typeInto(restore->form()->lineEdit_File, path);
        click(restore->form()->pushButton_Check);
        QCOMPARE(restore->form()->tableWidget_Changes->rowCount(), 2);

        // Set before the confirm click, so neither write can get through yet and both are still
        // waiting while the case arranges what happens to them.
        QCOMPARE(m_rig.command("write-exception 11"), QString("ok: write-exception 11"));
        // The offer is made as the restore ends: what the window said then.
        Answerer answerer("message_Repor_Ajustes", QMessageBox::StandardButton(answer));
        QString summary;
        bool checkEnabled = false;
        // Captures the locals by reference and fills them while the offer is open. A Yes lists the
        // found settings in the same window, after which the summary of the ended restore could no
        // longer be read.
        answerer.onAsk = [&] {
            summary = restore->form()->label_Summary->text();
            checkEnabled = restore->form()->pushButton_Check->isEnabled();
            // The user reads the offer while the relay window's write is
            // read back; a busy machine could bring the offer first, and a
            // put-back planned on a value not yet read is refused.
            if (!refuseAll)
                QTest::qWaitFor([&] { return valueAt(Read_TK3_TRD) == 5 && whyNotCompletelyRead(relayTK3()).isEmpty(); },
                                LongMs);
        };
        click(restore->form()->pushButton_Confirm);
        // The check button stays off while writes are under way, so the plan cannot be replaced
        // beneath them.
        QVERIFY(!restore->form()->pushButton_Check->isEnabled());  // one restore at a time
        // With the refusals left on, the restore runs to its end with both writes given up. The
        // simulator accepts writes again before the checks, so a failed one does not leave it
        // refusing.
        if (refuseAll) {
            QTRY_VERIFY2_WITH_TIMEOUT(restore->finished(), qPrintable(writesText(*restore)), LongMs);
            QCOMPARE(m_rig.command("write-exception 0"), QString("ok: write-exception 0"));
            summary = restore->form()->label_Summary->text();
            QVERIFY2(summary.startsWith("Fim: 0 de 2 ajuste(s)") && summary.contains("A restauração ficou incompleta.")
                         && summary.contains("Nada foi alterado no relé"),
                     qPrintable(summary));
            QVERIFY(restore->form()->pushButton_Check->isEnabled());
            // Nothing was asked: the relay still holds what was found, so there is nothing to go
            // back to.
            QCOMPARE(answerer.asked, QStringList());
            QCOMPARE(answerer.unexpected, QStringList());
            QVERIFY(restore->form()->pushButton_PutBack->isHidden());
            QCOMPARE(valueAt(Read_TK3_ATA_S2), 1400);
            return;
        }
        // Someone types 5 min into the relay window's trip delay meanwhile.
        m_rig.app->show_Tela_Scan_TK3();
        // Looked up by object name in the real relay window, so the value goes the way a user's
        // own edit goes, with Return as the last step.
        auto *tripDelay = relayWindow(*m_rig.app, EQ_TK3)->findChild<QAbstractSpinBox *>("spinBox_TK3_TRD");
        QVERIFY(tripDelay);
        tripDelay->setFocus();
        tripDelay->selectAll();
        QTest::keyClicks(tripDelay, "5");
        QTest::keyClick(tripDelay, Qt::Key_Return);
        // The newest write of this register must now be the typed 5 and not the restore's 7. This
        // is checked before refusals are lifted, as otherwise the 7 might already have reached the
        // relay.
        QCOMPARE(writeJournal().latest(Write_TK3_TRD)->value, 5);
        QCOMPARE(m_rig.command("write-exception 0"), QString("ok: write-exception 0"));
        // From here the alarm's 853 goes through and the delay's write counts as replaced, which
        // ends the restore at 1 of 2 and brings the offer.
        QTRY_VERIFY2_WITH_TIMEOUT(answerer.asked.size() == 1, qPrintable(writesText(*restore)), LongMs);
        QCOMPARE(answerer.unexpected, QStringList());
        QVERIFY2(summary.startsWith("Fim: 1 de 2 ajuste(s)") && summary.contains("A restauração ficou incompleta."),
                 qPrintable(summary));
        QVERIFY2(summary.contains("Tempo de desligamento: não gravado: outra edição do mesmo ajuste a substituiu"),
                 qPrintable(summary));
        QVERIFY(checkEnabled);
        // The offer has to give the count and the path of the file with the found settings, so the
        // user can find it after declining.
        QVERIFY2(answerer.asked[0].contains("1 de 2 ajuste(s)") && answerer.asked[0].contains(restore->foundPath()),
                 qPrintable(answerer.asked[0]));
        QTRY_VERIFY_WITH_TIMEOUT(valueAt(Read_TK3_TRD) == 5 && whyNotCompletelyRead(relayTK3()).isEmpty(), LongMs);
        // After a No the window must be left as the restore ended, and the button leads to the
        // same list as a Yes does. From here both rows run through the same checks.
        if (answer == QMessageBox::No) {
            QVERIFY(restore->form()->pushButton_PutBack->isVisible());
            QCOMPARE(restore->form()->tableWidget_Changes->rowCount(), 2);  // the restore's, as it ended
            click(restore->form()->pushButton_PutBack);
        }
        // The settings found are listed against the relay's now, nothing
        // written yet.
        QCOMPARE(restore->form()->lineEdit_File->text(), restore->foundPath());
        QTableWidget *changes = restore->form()->tableWidget_Changes;
        // Both settings differ from the ones found: the alarm through the restore, 85.3 against
        // 140.0 °C, and the delay through the user's edit, 5 against 2 min. So two writes are
        // planned although the restore made one.
        QCOMPARE(changes->rowCount(), 2);
        QCOMPARE(changes->item(0, 1)->text(), QString("85.3 °C"));
        QCOMPARE(changes->item(0, 2)->text(), QString("140.0 °C"));
        QCOMPARE(changes->item(1, 1)->text(), QString("5 min (300 s)"));
        QCOMPARE(changes->item(1, 2)->text(), QString("2 min (120 s)"));
        QVERIFY2(restore->form()->label_Message->text().startsWith("Reposição dos ajustes encontrados"),
                 qPrintable(restore->form()->label_Message->text()));
        Answerer none;
        // Putting back is a normal restore of the kept file, confirmed with the same button and
        // read back in the same way. It also returns the relay to the values the later cases need.
        click(restore->form()->pushButton_Confirm);
        QTRY_VERIFY_WITH_TIMEOUT(restore->finished(), LongMs);
        QCOMPARE(none.unexpected, QStringList());
        QVERIFY2(restore->form()->label_Summary->text().startsWith("Fim: 2 de 2 ajuste(s)"),
                 qPrintable(restore->form()->label_Summary->text()));
        QCOMPARE(valueAt(Read_TK3_ATA_S2), 1400);
        QCOMPARE(valueAt(Read_TK3_TRD), 2);
    }

    // The line goes while the restore's writes wait (the relay refuses them
    // until then): the window says so plainly, says which writes the relay
    // has and which it has not, and does not call the restore complete. Once
    // the line is back the program asks about the held writes, and the
    // window follows the answer to the end.
    void linkLostMidRestore_saysWhatIsDoneAndWhatIsNot_data()
    {
        QTest::addColumn<bool>("send");
        QTest::newRow("held writes sent when the line is back") << true;
        QTest::newRow("held writes cancelled (Enter)") << false;
    }
    void linkLostMidRestore_saysWhatIsDoneAndWhatIsNot()
    {
        QFETCH(bool, send);
        RelaySettings sheet = captureSettings(relayTK3(), "folha rev. D");
        sheet.values[Read_TK3_ATA_S2] = 853;
        sheet.values[Read_TK3_TRD] = 7;
        const QString path = m_dir.filePath(QString("lost-%1.json").arg(send));
        QVERIFY(writeJson(path, settingsFileBytes(sheet)));
        m_rig.action(EQ_TK3, "actionRestaurar_Ajustes")->trigger();
        RestoreSettingsWindow *restore = m_rig.app->commissioning()->restoreWindow(EQ_TK3);
        typeInto(restore->form()->lineEdit_File, path);
        click(restore->form()->pushButton_Check);
        QCOMPARE(restore->form()->tableWidget_Changes->rowCount(), 2);

        QCOMPARE(m_rig.command("write-exception 11"), QString("ok: write-exception 11"));
        click(restore->form()->pushButton_Confirm);
        // Waits for one refused attempt before the line is taken away. The restore is then really
        // under way, and neither value has reached the relay.
        QTRY_VERIFY_WITH_TIMEOUT(writeJournal().latest(Write_TK3_ATA_S2)->failedAttempts >= 1, LongMs);
        QCOMPARE(m_rig.command("vanish"), QString("ok: vanish"));
        // The loss is noticed with some delay, so the case waits until each write of the restore
        // is marked as held before it reads the window's texts.
        QTRY_VERIFY2_WITH_TIMEOUT(std::all_of(restore->writes().begin(), restore->writes().end(),
                                              [](const RestoreSettingsWindow::Write &w) { return w.held; }),
                                  qPrintable(writesText(*restore)), LongMs);
        const QString message = restore->form()->label_Message->text();
        QVERIFY2(message.startsWith("A COMUNICAÇÃO CAIU durante a restauração: a comunicação com os relés caiu às ")
                     && message.contains("A restauração NÃO está completa.")
                     && message.contains("A comunicação ainda não voltou."),
                 qPrintable(message));
        const QString summary = restore->form()->label_Summary->text();
        // "Fim:" opens the summary of a restore that has ended. Its absence matters as much as the
        // rest, because these writes may still be sent.
        QVERIFY2(summary.startsWith("Restauração NÃO concluída: 0 de 2 ajuste(s) gravados e confirmados até agora.")
                     && summary.contains("• Não gravados, retidos: Alarme do sensor 2, Tempo de desligamento.")
                     && !summary.contains("Fim:"),
                 qPrintable(summary));
        // Held writes are still undecided, so the restore must not count as finished while the
        // line is down.
        QVERIFY(!restore->finished());
        QVERIFY2(restore->form()->tableWidget_Changes->item(0, 3)->text().startsWith("não gravado, retido"),
                 qPrintable(restore->form()->tableWidget_Changes->item(0, 3)->text()));

        QCOMPARE(m_rig.command("write-exception 0"), QString("ok: write-exception 0"));
        // Made before the line returns, since the question follows from that. The second row uses
        // Enter, which shows that cancelling is the default.
        Answerer heldQuestion("message_Escritas_Retidas", send ? QMessageBox::Yes : QMessageBox::NoButton);
        QVERIFY(m_rig.command("back").startsWith("ok: back"));
        QTRY_COMPARE_WITH_TIMEOUT(heldQuestion.asked.size(), 1, LongMs);
        QTRY_VERIFY2_WITH_TIMEOUT(restore->finished(), qPrintable(writesText(*restore)), LongMs);
        QCOMPARE(heldQuestion.unexpected, QStringList());
        const QString end = restore->form()->label_Summary->text();
        // The final summary still mentions the loss although the line is back, in both rows.
        QVERIFY2(end.contains("Durante a restauração a comunicação com os relés caiu às "), qPrintable(end));
        if (send) {
            QVERIFY2(end.startsWith("Fim: 2 de 2 ajuste(s) gravados e confirmados pela leitura do relé."),
                     qPrintable(end));
            // The held writes were sent after all, so the relay now has the file's 853 and 7 and
            // both have to be returned to their first values.
            QCOMPARE(valueAt(Read_TK3_ATA_S2), 853);
            QCOMPARE(valueAt(Read_TK3_TRD), 7);
            putBack(Write_TK3_ATA_S2, Read_TK3_ATA_S2, 1400);
            putBack(Write_TK3_TRD, Read_TK3_TRD, 2);
        } else {
            QVERIFY2(end.startsWith("Fim: 0 de 2 ajuste(s)") && end.contains("Nada foi alterado no relé"),
                     qPrintable(end));
            // The result names the user's choice as the cause, not the refusals or the lost line
            // that came before it.
            QVERIFY2(restore->writes().at(0).result.startsWith("não gravado: cancelada pelo usuário"),
                     qPrintable(restore->writes().at(0).result));
            // The table held the value being written until the next read.
            QTRY_COMPARE_WITH_TIMEOUT(valueAt(Read_TK3_ATA_S2), 1400, LongMs);
            QTRY_COMPARE_WITH_TIMEOUT(valueAt(Read_TK3_TRD), 2, LongMs);
        }
    }

    // A relay that stops answering while the others do is no relay to
    // restore: the writes could not be confirmed.
    void silentRelay_isNotRestored()
    {
        RelaySettings sheet = captureSettings(relayTK3(), QString());
        sheet.values[Read_TK3_ATA_S2] = 853;
        const QString path = m_dir.filePath("silent.json");
        QVERIFY(writeJson(path, settingsFileBytes(sheet)));
        // Silences the TK3 alone; the link itself stays up, which makes this a different condition
        // from a lost line.
        QCOMPARE(m_rig.command("silent TK3 on"), QString("ok: silent TK3 on"));
        // A relay counts as down only after it has failed to answer for a while, and the check
        // needs that state to be reached.
        QTRY_VERIFY_WITH_TIMEOUT(!m_rig.app->relayLinkStatus(EQ_TK3)->up(), LongMs);
        m_rig.action(EQ_TK3, "actionRestaurar_Ajustes")->trigger();
        RestoreSettingsWindow *restore = m_rig.app->commissioning()->restoreWindow(EQ_TK3);
        typeInto(restore->form()->lineEdit_File, path);
        click(restore->form()->pushButton_Check);
        const QString message = restore->form()->label_Message->text();
        // The relay answers again before the texts are judged, so a failed check does not leave it
        // silent. The message was copied beforehand and is not affected.
        QCOMPARE(m_rig.command("silent TK3 off"), QString("ok: silent TK3 off"));
        QVERIFY2(message.startsWith("Nada será gravado:") && message.contains("O TK3 não responde desde "),
                 qPrintable(message));
        QVERIFY(!restore->form()->pushButton_Confirm->isEnabled());
        // Waits until the relay is up and completely read again, so that a case added after this
        // one finds it in working order.
        QTRY_VERIFY_WITH_TIMEOUT(m_rig.app->relayLinkStatus(EQ_TK3)->up(), LongMs);
        QTRY_VERIFY_WITH_TIMEOUT(whyNotCompletelyRead(relayTK3()).isEmpty(), LongMs);
    }

private:
    // The relay's register back as the later cases expect it.
    void putBack(int writeIndex, int readIndex, int value)
    {
        // Registers have separate indices for writing and reading, so both are passed. The write
        // goes through the program's own queue, and the wait ends when polling shows the value.
        Write_Registro_RS485[writeIndex].queue(value);
        QTRY_COMPARE_WITH_TIMEOUT(valueAt(readIndex), value, LongMs);
        // Waits for the TK3's complete reading, so this helper suits TK3 registers. Without the
        // wait the next case might be refused for an incomplete reading.
        QTRY_VERIFY_WITH_TIMEOUT(whyNotCompletelyRead(relayTK3()).isEmpty(), LongMs);
    }

    // Started once in initTestCase and stopped in cleanupTestCase. It holds the program under test
    // and the line for commands to the simulator.
    rig::Rig m_rig;
    // Holds the files of the cases and the simulator's link path. It is removed with the test
    // object, after cleanupTestCase has stopped the simulator.
    QTemporaryDir m_dir;
};

// Makes the application object the windows need and runs the slots. The generated .moc file is
// included below because a class with Q_OBJECT defined in a .cpp file has its meta-object code
// compiled in the same place.
QTEST_MAIN(TestSettingsFiles)
#include "tst_settings_files.moc"
