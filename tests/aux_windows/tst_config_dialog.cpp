/*
 * Opens the communication dialog, fills its fields and leaves by "Exit" or by closing the window,
 * then compares the stored settings and the addresses in the register tables with what was typed.
 * Show_Tela_Configuracao() without an argument builds the general form, reached through
 * App_Config_TKs; with a device it builds that relay's form, reached through App_Config. Tests set
 * starting values through bus() and mostly read results from Conf_Port_Comm(), two routes to the
 * same settings. These settings and the register tables outlive a test, so init() resets them
 * before the application object is created. Paired _data() slots supply the rows, several of them
 * repeated for each locale under test.
 */
#include <QtTest>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSpinBox>

#include "CommandLine.h"
#include "Console.h"
#include "Defaut_Setup.h"
#include "DialogInput.h"
#include "Mapa_RS485.h"
#include "TabOrder.h"
#include "VisualizerApp.h"
#include "ui_Config_Port.h"
#include "ui_Config_Port_TKs.h"

namespace {

// Texts in the order of the list, so a test can check the first two entries by position whatever
// serial ports the machine has.
QStringList itemTexts(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// A click on a checkable group box's title, as the keyboard gives it.
void clickGroupBox(QGroupBox *box)
{
    // Qt toggles a focusable checkable group box when Space is released and emits its clicked
    // signal, so no pixel position of the title has to be worked out.
    QTest::keyClick(box, Qt::Key_Space);
}

// Both ends are included, and the same index is used for the read and the write table, whose
// addresses alternate in the result. A slice of 27 registers therefore gives 54 entries, which is
// why callers expect 2 * 27.
QList<int> sliceAddresses(int first, int last)
{
    QList<int> out;
    for (int i = first; i <= last; ++i) {
        // Address is read with load(), giving a plain int that the list can hold and QCOMPARE can
        // print.
        out << Read_Registro_RS485[static_cast<std::size_t>(i)].Address.load();
        out << Write_Registro_RS485[static_cast<std::size_t>(i)].Address.load();
    }
    return out;
}

QList<int> repeated(int value, int times)
{
    // QVector takes the count first and the value second, the reverse of this helper's arguments:
    // repeated(10, 54) is fifty-four tens.
    return QVector<int>(times, value).toList();
}

} // namespace

// Each test gets its own VisualizerApp from init() and loses it in cleanup(), so forms and windows
// never carry over from one test or data row to the next.
class TestConfigDialog : public QObject
{
    Q_OBJECT

private:
    Supervisorio_Modbus &bus() { return supervisorio_Modbus(); }

private slots:
    // Fixes Qt's default locale for the whole run. The C library's locale is a separate setting,
    // which the rows with a locale column deal with themselves.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void init()
    {
        resetRegisterTables();
        Conf_Port_Comm().reset();
        bus().viewError(0);
        m_app = new VisualizerApp;
        // With the timer stopped, its ticks cannot change the settings or the scan flags between a
        // test's action and its checks.
        m_app->timer->stop();
    }

    void cleanup()
    {
        // A failed QVERIFY or QCOMPARE leaves the test function at once, possibly with a warning
        // still open, so boxes are dismissed here before their application object is deleted.
        acknowledgeMessageBoxes();
        delete m_app;
        m_app = nullptr;
    }

    // The starting values differ from the reset ones, so a form that merely showed its defaults
    // would fail. Parity and stop bits are stored as codes, not as the displayed text: 1 shows as
    // "Impar", and stop bits 0 shows as "1".
    void generalForm_showsTheFacadeSettings()
    {
        bus().Set_SerialPort("COM7");
        bus().Set_BaudRate(9600);
        bus().Set_Parity(1);
        bus().Set_StopBits(0);
        bus().Set_TimeOut(0.5);
        bus().Set_TCP_IP("10.0.0.2");
        bus().Set_PORT_TCP_IP(1502);
        bus().Set_SerialEnable(false);
        m_app->Set_Scan_Equipamento = true;
        ConsoleCapture console;

        m_app->Show_Tela_Configuracao();

        QVERIFY(!m_app->Set_Scan_Equipamento);  // a running scan ends
        QVERIFY(console.contains("Status da Porta Com:"));
        QVERIFY(m_app->Tela_App_Config->isVisible());
        QCOMPARE(m_app->Tela_App_Config->windowTitle(), QString("Port Comm"));
        // Just one of the two form pointers is set at a time; the other stays null, so code that
        // uses the dialog has to know which form is open.
        QVERIFY(!m_app->App_Config);
        Ui_Configuration_TKs *ui = m_app->App_Config_TKs;
        QVERIFY(ui);
        // Entries after the second depend on the ports of the machine, so the comparison stops
        // there.
        QCOMPARE(itemTexts(ui->comboBoxComPort).mid(0, 2), (QStringList{"None", "COM7"}));
        QCOMPARE(ui->comboBoxComPort->currentText(), QString("COM7"));
        QCOMPARE(ui->comboBoxBaudRate->currentText(), QString("9600"));
        QCOMPARE(ui->comboBoxParity->currentText(), QString("Impar"));
        QCOMPARE(ui->comboBoxStopBits->currentText(), QString("1"));
        QCOMPARE(ui->comboBoxDataBits->currentText(), QString("8"));
        QCOMPARE(ui->lineEditPollTime->text(), QString("0.5"));
        QCOMPARE(ui->lineEdit_IP_Address->text(), QString("10.0.0.2"));
        QCOMPARE(ui->lineEdit_Port->text(), QString("1502"));
        QVERIFY(ui->groupBox_TCP_IP->isChecked());
        QVERIFY(!ui->groupBoxSerialPort->isChecked());
        QVERIFY(!ui->comboBoxBaudRate->isEnabled());  // fields of the unchecked box
        // This flag follows the serial setting when the dialog opens; here it is false because
        // serial was disabled above.
        QVERIFY(!m_app->Set_Scan_Equipamento_Serial);
        // The general form belongs to no single relay and so has no address field.
        QVERIFY(!m_app->Tela_App_Config->findChild<QSpinBox *>("spinBoxAddress"));
    }

    void generalForm_showsDefaultsAndAnUnlistedRateAs19200()
    {
        // The rate box falls back to 19200 for this value, which is neither the stored rate nor
        // the reset default of 57600. The other fields show the reset values.
        bus().Set_BaudRate(115200);
        m_app->Show_Tela_Configuracao();
        Ui_Configuration_TKs *ui = m_app->App_Config_TKs;
        QCOMPARE(ui->comboBoxBaudRate->currentText(), QString("19200"));
        QCOMPARE(ui->comboBoxComPort->currentText(), QString("COM1"));
        QCOMPARE(ui->comboBoxParity->currentText(), QString("None"));
        QCOMPARE(ui->comboBoxStopBits->currentText(), QString("2"));
        QCOMPARE(ui->lineEditPollTime->text(), QString("1.0"));
        QCOMPARE(ui->lineEdit_IP_Address->text(), QString("192.168.1.160"));
        QCOMPARE(ui->lineEdit_Port->text(), QString("502"));
        QVERIFY(ui->groupBoxSerialPort->isChecked());
        QVERIFY(!ui->groupBox_TCP_IP->isChecked());
        QVERIFY(m_app->Set_Scan_Equipamento_Serial);
    }

    // Each port present is either offered or reported on the console, never
    // both; the configured port stays second whatever the ports present.
    void portList_offersOnlyPortsThatCouldBeOpened()
    {
        bus().Set_SerialPort("COM9");
        ConsoleCapture console;
        m_app->Show_Tela_Configuracao();
        QComboBox *box = m_app->App_Config_TKs->comboBoxComPort;
        // The box must accept free text, because a device path can be absent from the list of
        // ports found.
        QVERIFY(box->isEditable());
        QCOMPARE(itemTexts(box).mid(0, 2), (QStringList{"None", "COM9"}));
        QCOMPARE(box->currentIndex(), 1);
        const QStringList offered = itemTexts(box).mid(2);
        int opened = 0;
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
            const bool reported = console.contains((info.portName() + " não existe").toStdString());
            // The != acts as an exclusive or: a port both offered and reported fails, and so does
            // one that is neither.
            QVERIFY2(offered.contains(info.portName()) != reported, qPrintable(info.portName()));
            opened += reported ? 0 : 1;
        }
        // Equal counts rule out duplicates and invented entries, which the loop alone would miss.
        // With three ports present and one reported, exactly two may be offered.
        QCOMPARE(offered.size(), opened);
    }

    // The expected numbers are the relay addresses after a reset, so a changed default has to be
    // changed here too.
    void relayForm_showsTheRelayAddress_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("address");
        QTest::newRow("TK3") << EQ_TK3 << 3;
        QTest::newRow("TK4") << EQ_TK4 << 5;
        QTest::newRow("TK9") << EQ_TK9 << 7;
    }

    void relayForm_showsTheRelayAddress()
    {
        QFETCH(int, device);
        QFETCH(int, address);
        m_app->Show_Tela_Configuracao(device);
        // The reverse of the general form: App_Config is set and App_Config_TKs is null.
        QVERIFY(!m_app->App_Config_TKs);
        QVERIFY(m_app->App_Config);
        QCOMPARE(m_app->App_Config->spinBoxAddress->value(), address);
        QCOMPARE(m_app->App_Config->spinBoxAddress->minimum(), 1);
        QCOMPARE(m_app->App_Config->spinBoxAddress->maximum(), 254);
        QVERIFY(!m_app->Tela_App_Config->findChild<QComboBox *>("comboBoxDataBits"));
    }

    // Rebuilding replaces the form: one set of widgets is left in the window
    // and the relay form's modality stays for the general form.
    void reopening_rebuildsTheFormAndKeepsTheModality()
    {
        m_app->Show_Tela_Configuracao();
        QCOMPARE(m_app->Tela_App_Config->windowModality(), Qt::NonModal);
        // Text that was typed but never applied must disappear with the old form; the last check
        // finds the stored address again.
        m_app->App_Config_TKs->lineEdit_IP_Address->setText("typed, not applied");
        m_app->Show_Tela_Configuracao(EQ_TK4);
        QCOMPARE(m_app->Tela_App_Config->windowModality(), Qt::ApplicationModal);
        m_app->Show_Tela_Configuracao();
        QCOMPARE(m_app->Tela_App_Config->windowModality(), Qt::ApplicationModal);
        // Searches the whole window, so a leftover from an earlier form, even one still waiting
        // for deferred deletion, would make the count two or three.
        QCOMPARE(m_app->Tela_App_Config->findChildren<QPushButton *>("pushButtonExit").size(), 1);
        QCOMPARE(m_app->App_Config_TKs->lineEdit_IP_Address->text(), QString("192.168.1.160"));
    }

    void exit_appliesEveryFieldAndMovesTheRelayToItsNewAddress()
    {
        // The TK4 form is used because its slice can be compared with those of both other relays,
        // which must keep their addresses.
        m_app->Show_Tela_Configuracao(EQ_TK4);
        Ui_Configuration *ui = m_app->App_Config;
        ui->lineEditPollTime->setText("0.25");
        ui->comboBoxBaudRate->setCurrentText("19200");
        ui->comboBoxStopBits->setCurrentText("1");
        ui->comboBoxParity->setCurrentText("Impar");
        // A device the port list does not offer is typed in.
        ui->comboBoxComPort->setEditText("/dev/serial/by-id/usb-FTDI_RS485-if00-port0");
        ui->lineEdit_IP_Address->setText("127.0.0.1");
        ui->lineEdit_Port->setText("1502");
        ui->spinBoxAddress->setValue(10);

        QTest::mouseClick(ui->pushButtonExit, Qt::LeftButton);

        const PortCommSettings::Values v = Conf_Port_Comm().get();
        QCOMPARE(v.TimeOut, 0.25);
        QCOMPARE(v.BaudRate, 19200);
        // The text "1" is stored as code 0 and "Impar" as code 1, the same mapping the form uses
        // when it shows the settings.
        QCOMPARE(v.StopBits, 0);
        QCOMPARE(v.Paridade, 1);
        QCOMPARE(v.PortSerial, std::string("/dev/serial/by-id/usb-FTDI_RS485-if00-port0"));
        QCOMPARE(v.TCPAddress, std::string("127.0.0.1"));
        QCOMPARE(v.PortTCP, 1502);
        QCOMPARE(v.AddressTK4, 10);
        // The bus takes over the relay's new address too, not just the stored settings.
        QCOMPARE(bus().currentAddress(), 10);
        // All 27 TK4 registers move to address 10 in both tables, while the 17 of TK3 stay at 3
        // and the 56 of TK9 stay at 7. An update that ran past the slice would show in one of
        // these lists.
        QCOMPARE(sliceAddresses(Read_TK4, Read_TK4_FIRMWARE), repeated(10, 2 * 27));
        QCOMPARE(sliceAddresses(Read_TK3, Read_TK3_FIRMWARE), repeated(3, 2 * 17));
        QCOMPARE(sliceAddresses(Read_TK9, Read_TK9_ST_FALHA), repeated(7, 2 * 56));
        QVERIFY(!m_app->Tela_App_Config->isVisible());
    }

    void exit_fromTheGeneralFormWritesNoAddress()
    {
        m_app->Show_Tela_Configuracao();
        // The data bits choice is not carried into the settings: 7 is selected, yet 8 is still
        // stored after "Exit".
        m_app->App_Config_TKs->comboBoxDataBits->setCurrentText("7");
        QTest::mouseClick(m_app->App_Config_TKs->pushButtonExit, Qt::LeftButton);
        const PortCommSettings::Values v = Conf_Port_Comm().get();
        QCOMPARE(v.ByteZize, 8);
        QCOMPARE(v.AddressTK3, 3);
        QCOMPARE(v.AddressTK4, 5);
        QCOMPARE(v.AddressTK9, 7);
        QCOMPARE(v.PortSerial, std::string("COM1"));
        // The register tables are checked as well as the settings, since each holds its own copy
        // of the address.
        QCOMPARE(sliceAddresses(Read_TK4, Read_TK4_FIRMWARE), repeated(5, 2 * 27));
    }

    // The gateway typed into "Port Comm" is read as --tcp reads it: what the
    // command line refuses, the dialog refuses too, saying why and applying
    // nothing (not even the other fields); the dialog stays open to fix it.
    void exit_typedGatewayIsStoredOrRefusedLikeTheCommandLine_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("refusal");  // empty: stored
        // %1 takes the typed text, so each refusal quotes the input back: 65536 gives "Porta:
        // '65536' não é uma porta TCP; ...". The rows bracket the limit, with 65535 stored and
        // 65536 refused.
        const QString badAddress = QStringLiteral("Endereço IP: '%1' não é um endereço IPv4 (por exemplo 192.168.1.160).");
        const QString badPort = QStringLiteral("Porta: '%1' não é uma porta TCP; informe um número de 1 a 65535.");
        QTest::newRow("address and port") << "10.0.0.5" << "1502" << "";
        QTest::newRow("blanks around") << " 10.0.0.5 " << " 502" << "";
        QTest::newRow("highest port") << "255.255.255.255" << "65535" << "";
        QTest::newRow("host name") << "gateway.local" << "502" << badAddress.arg("gateway.local");
        QTest::newRow("three parts") << "10.0.5" << "502" << badAddress.arg("10.0.5");
        QTest::newRow("part above 255") << "10.0.0.256" << "502" << badAddress.arg("10.0.0.256");
        QTest::newRow("empty address") << "" << "502" << badAddress.arg("");
        QTest::newRow("port with a letter") << "10.0.0.5" << "50x2" << badPort.arg("50x2");
        QTest::newRow("port zero") << "10.0.0.5" << "0" << badPort.arg("0");
        QTest::newRow("port above 65535") << "10.0.0.5" << "65536" << badPort.arg("65536");
        QTest::newRow("negative port") << "10.0.0.5" << "-502" << badPort.arg("-502");
        QTest::newRow("empty port") << "10.0.0.5" << "" << badPort.arg("");
    }
    void exit_typedGatewayIsStoredOrRefusedLikeTheCommandLine()
    {
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(QString, refusal);
        bus().Set_TCP_IP("192.168.1.160");
        // Deliberately not the default 502: the rows with a bad address type the valid port 502,
        // so applying only the good half of the input would be seen as 502 instead of 1502.
        bus().Set_PORT_TCP_IP(1502);
        m_app->Show_Tela_Configuracao();
        clickGroupBox(m_app->App_Config_TKs->groupBox_TCP_IP);  // the TCP fields are disabled until then
        typeInto(m_app->App_Config_TKs->lineEdit_IP_Address, address);
        typeInto(m_app->App_Config_TKs->lineEdit_Port, port);
        // A valid change to an unrelated field acts as a witness: it must become 9600 when the
        // gateway is stored and remain 57600 when it is refused.
        m_app->App_Config_TKs->comboBoxBaudRate->setCurrentText("9600");
        QTest::mouseClick(m_app->App_Config_TKs->pushButtonExit, Qt::LeftButton);

        // The command line gives the same verdict on the same text.
        const CommandLine line =
            parseCommandLine({"Software_TK", "--tcp", address.trimmed() + ":" + port.trimmed()});
        // Only the verdicts are compared, not the wording. The text is trimmed first because the
        // command line takes address and port joined by a colon, while the dialog gets the blanks
        // as typed.
        QCOMPARE(line.action == CommandLine::Action::Refuse, !refusal.isEmpty());

        const PortCommSettings::Values v = Conf_Port_Comm().get();
        if (refusal.isEmpty()) {
            QVERIFY(!shownMessageBox());
            QCOMPARE(QString::fromStdString(v.TCPAddress), address.trimmed());
            QCOMPARE(v.PortTCP, port.trimmed().toInt());
            QCOMPARE(v.BaudRate, 9600);
            QVERIFY(!m_app->Tela_App_Config->isVisible());
            return;
        }
        QMessageBox *box = shownMessageBox();
        QVERIFY(box);
        QCOMPARE(box->text(), refusal);
        QCOMPARE(v.TCPAddress, std::string("192.168.1.160"));
        QCOMPARE(v.PortTCP, 1502);
        QCOMPARE(v.BaudRate, 57600);
        QVERIFY(m_app->Tela_App_Config->isVisible());
        QCOMPARE(m_app->App_Config_TKs->lineEdit_IP_Address->text(), address);  // left to be corrected
        acknowledgeMessageBoxes();
        m_app->Tela_App_Config->close();
    }

    // What the user types into "Time Out (s)" and confirms with "Exit": a
    // number within 0.05 to 10 s, with a point or a comma in any locale, is
    // stored with everything else; anything else is refused with the range
    // and nothing at all is applied.
    void exit_typedTimeLimitIsStoredOrRefused_data()
    {
        // Each case is crossed with each locale, so a conversion that follows the locale's decimal
        // sign would fail in some rows and pass in others.
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<double>("stored");
        struct Case {
            const char *name;
            const char *typed;
            bool accepted;
            double stored;
        };
        // Both ends belong to the range: 0.05 and 10 are stored, 0.04 and 10.01 refused. "1.000,5"
        // is refused rather than read as 1000.5 or 1.0005. The last value of a refused case is a
        // placeholder that no check uses.
        const Case cases[] = {
            {"half a second with a point", "0.5", true, 0.5},
            {"half a second with a comma", "0,5", true, 0.5},
            {"shortest limit", "0.05", true, 0.05},
            {"longest limit", "10", true, 10.0},
            {"blanks around", " 2,25 ", true, 2.25},
            {"below the range", "0.04", false, 0},
            {"zero", "0", false, 0},
            {"negative", "-1", false, 0},
            {"just above the range", "10.01", false, 0},
            {"a billion seconds", "1000000000", false, 0},
            {"no number", "abc", false, 0},
            {"empty", "", false, 0},
            {"thousands separator", "1.000,5", false, 0},
            {"unit typed after", "2s", false, 0},
        };
        for (const QByteArray &locale : settingsLocales()) {
            for (const Case &c : cases)
                QTest::addRow("%s: %s", locale.constData(), c.name) << locale << c.typed << c.accepted << c.stored;
        }
    }

    void exit_typedTimeLimitIsStoredOrRefused()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QFETCH(double, stored);
        // Created before the dialog and alive until the test returns, so showing the number and
        // reading it back both happen under the row's locale.
        NumericLocale inLocale(locale);
        QVERIFY2(inLocale.ok(), "locale missing: tools/install-deps.sh generates pt_BR.UTF-8");
        // No row stores 0.3, so finding it afterwards proves that the typed value was not applied.
        bus().Set_TimeOut(0.3);

        m_app->Show_Tela_Configuracao(EQ_TK4);
        Ui_Configuration *ui = m_app->App_Config;
        typeInto(ui->lineEditPollTime, typed);
        ui->comboBoxBaudRate->setCurrentText("9600");
        ui->spinBoxAddress->setValue(10);
        QTest::mouseClick(ui->pushButtonExit, Qt::LeftButton);

        const PortCommSettings::Values v = Conf_Port_Comm().get();
        if (accepted) {
            QVERIFY(!shownMessageBox());
            // QCOMPARE allows a tiny relative difference between doubles, so 2.25 read from "2,25"
            // need not match bit for bit.
            QCOMPARE(v.TimeOut, stored);
            QCOMPARE(v.BaudRate, 9600);
            QCOMPARE(v.AddressTK4, 10);
            QVERIFY(!m_app->Tela_App_Config->isVisible());
            return;
        }
        QMessageBox *box = shownMessageBox();
        QVERIFY(box);
        QCOMPARE(box->text(), QString("Time Out (s): informe um valor entre 0.05 e 10 s."));
        QCOMPARE(v.TimeOut, 0.3);
        QCOMPARE(v.BaudRate, 57600);
        QCOMPARE(v.AddressTK4, 5);
        // The register tables are checked separately, because an address applied before the time
        // limit was examined would already have reached them.
        QCOMPARE(Read_Registro_RS485[Read_TK4_ATA_S1].Address.load(), 5);
        QVERIFY(m_app->Tela_App_Config->isVisible());
        // Unlike the gateway fields, which keep the rejected text, this one goes back to the value
        // in force. That is why the second "Exit" below succeeds without any retyping.
        QCOMPARE(ui->lineEditPollTime->text(), QString("0.3"));

        // Once the warning is acknowledged, "Exit" applies the rest with the
        // time limit in force.
        acknowledgeMessageBoxes();
        QTest::mouseClick(ui->pushButtonExit, Qt::LeftButton);
        QVERIFY(!shownMessageBox());
        // The settings are fetched again because v was taken after the first, refused "Exit". The
        // 9600 was still selected in the form and is applied now.
        QCOMPARE(Conf_Port_Comm().get().TimeOut, 0.3);
        QCOMPARE(Conf_Port_Comm().get().BaudRate, 9600);
        QVERIFY(!m_app->Tela_App_Config->isVisible());
    }

    // The field shows the time limit with a point in every locale, and
    // leaving the dialog with "Exit" stores what it showed.
    void openingAndLeaving_keepsTheTimeLimit_data()
    {
        // Whole numbers are shown with one decimal (1.0, 10.0) and the others with the digits they
        // need (0.05, 2.25), with a point in every locale.
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("shown");
        for (const QByteArray &locale : settingsLocales()) {
            QTest::addRow("%s: half a second", locale.constData()) << locale << 0.5 << "0.5";
            QTest::addRow("%s: default", locale.constData()) << locale << 1.0 << "1.0";
            QTest::addRow("%s: shortest", locale.constData()) << locale << 0.05 << "0.05";
            QTest::addRow("%s: longest", locale.constData()) << locale << 10.0 << "10.0";
            QTest::addRow("%s: two and a quarter", locale.constData()) << locale << 2.25 << "2.25";
        }
    }

    void openingAndLeaving_keepsTheTimeLimit()
    {
        QFETCH(QByteArray, locale);
        QFETCH(double, seconds);
        QFETCH(QString, shown);
        NumericLocale inLocale(locale);
        QVERIFY2(inLocale.ok(), "locale missing: tools/install-deps.sh generates pt_BR.UTF-8");
        bus().Set_TimeOut(seconds);

        m_app->Show_Tela_Configuracao();
        QCOMPARE(m_app->App_Config_TKs->lineEditPollTime->text(), shown);
        QTest::mouseClick(m_app->App_Config_TKs->pushButtonExit, Qt::LeftButton);
        QVERIFY(!shownMessageBox());
        // Guards the round trip: a form that rounded the value or wrote a sign it could not read
        // back would change the limit just by being opened and left.
        QCOMPARE(bus().Get_TimeOut(), seconds);
    }

    // The mode changes at the click; closing the window without "Exit"
    // keeps it and applies nothing else.
    void groupBoxClicks_switchTheModeAtOnce()
    {
        // The two boxes act as a pair in which switching one off switches the other on. Serial
        // starts checked, so the three clicks below lead to TCP, back to serial, and to TCP again.
        m_app->Show_Tela_Configuracao(EQ_TK9);
        Ui_Configuration *ui = m_app->App_Config;
        clickGroupBox(ui->groupBoxSerialPort);
        QVERIFY(!ui->groupBoxSerialPort->isChecked());
        QVERIFY(ui->groupBox_TCP_IP->isChecked());
        QVERIFY(!bus().Get_SerialEnable());

        // This clicks the checked TCP box off, which must bring serial back rather than leave both
        // modes off.
        clickGroupBox(ui->groupBox_TCP_IP);
        QVERIFY(ui->groupBoxSerialPort->isChecked());
        QVERIFY(!ui->groupBox_TCP_IP->isChecked());
        QVERIFY(bus().Get_SerialEnable());

        clickGroupBox(ui->groupBox_TCP_IP);
        QVERIFY(!bus().Get_SerialEnable());
        ui->lineEdit_Port->setText("1502");
        ui->spinBoxAddress->setValue(20);
        // Closing drops the typed port 1502 and address 20, so 502 and 7 remain, while the mode
        // chosen by the clicks is already stored.
        m_app->Tela_App_Config->close();
        QCOMPARE(bus().Get_PORT_TCP_IP(), 502);
        QCOMPARE(bus().Get_Address_TK9(), 7);

        // The next opening shows TCP mode and tells the maps so.
        m_app->Show_Tela_Configuracao();
        QVERIFY(m_app->App_Config_TKs->groupBox_TCP_IP->isChecked());
        QVERIFY(!m_app->Set_Scan_Equipamento_Serial);
    }

    // Tab from the first field goes through every field once, in reading
    // order (top to bottom, left to right in a row), and back to the first.
    void tabOrder_goesThroughTheFieldsInReadingOrder_data()
    {
        QTest::addColumn<int>("device");
        // Zero stands for the call without an argument and is not passed on as a device.
        QTest::newRow("general form") << 0;
        QTest::newRow("TK4 form") << int(EQ_TK4);
    }

    void tabOrder_goesThroughTheFieldsInReadingOrder()
    {
        QFETCH(int, device);
        if (device == 0)
            m_app->Show_Tela_Configuracao();
        else
            m_app->Show_Tela_Configuracao(device);
        QMainWindow *window = m_app->Tela_App_Config;
        window->activateWindow();
        // Tab moves the focus only within an active window, so the walk waits up to 10 seconds for
        // the window manager to activate this one.
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window, 10000));

        const TabWalk walk = walkTabOrder(window);
        // Without a minimum, two empty lists would compare equal and a walk that found no fields
        // would pass.
        QVERIFY(walk.readingOrder.size() >= 4);
        // Comparing the whole lists catches a skipped field, a repeated one and a wrong order
        // alike.
        QCOMPARE(walk.reached, walk.readingOrder);
    }

private:
    VisualizerApp *m_app = nullptr;
};

// Supplies main(), which creates the QApplication and runs the private slots. The moc output is
// included below it because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_MAIN(TestConfigDialog)
#include "tst_config_dialog.moc"
