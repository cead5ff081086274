// The communication dialog "Port Comm": a fresh form is built into the one
// Tela_App_Config window at every opening, the relay variant (with the
// relay's Modbus address) or the general one (with the data-bits choice).
#include "VisualizerApp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSpinBox>

#include <cmath>

#include "Console.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "FormWidgets.h"
#include "GatewayAddress.h"
#include "Mapa_RS485.h"
#include "RealText.h"
#include "ui_Config_Port.h"
#include "ui_Config_Port_TKs.h"

namespace {

// The widgets both forms share, whichever of them is built.
struct ConfigFields {
    QGroupBox *serialBox = nullptr;
    QComboBox *port = nullptr;
    QComboBox *baudRate = nullptr;
    QComboBox *parity = nullptr;
    QComboBox *stopBits = nullptr;
    QLineEdit *timeOut = nullptr;
    QGroupBox *tcpBox = nullptr;
    QLineEdit *ipAddress = nullptr;
    QLineEdit *tcpPort = nullptr;
    QPushButton *exit = nullptr;
    QSpinBox *address = nullptr;  // relay form only
};

template <typename Ui>
ConfigFields fieldsOf(Ui *ui)
{
    ConfigFields f;
    f.serialBox = ui->groupBoxSerialPort;
    f.port = ui->comboBoxComPort;
    f.baudRate = ui->comboBoxBaudRate;
    f.parity = ui->comboBoxParity;
    f.stopBits = ui->comboBoxStopBits;
    f.timeOut = ui->lineEditPollTime;
    f.tcpBox = ui->groupBox_TCP_IP;
    f.ipAddress = ui->lineEdit_IP_Address;
    f.tcpPort = ui->lineEdit_Port;
    f.exit = ui->pushButtonExit;
    return f;
}

ConfigFields currentFields(const VisualizerApp &app)
{
    if (app.App_Config) {
        ConfigFields f = fieldsOf(app.App_Config);
        f.address = app.App_Config->spinBoxAddress;
        return f;
    }
    if (app.App_Config_TKs)
        return fieldsOf(app.App_Config_TKs);
    return {};
}

// Replaces the window's form by a new one. The form object is parented to
// the new central widget, so the next rebuild deletes the old widgets and
// their form object together.
template <typename Ui>
Ui *rebuildForm(QMainWindow *window)
{
    delete window->takeCentralWidget();
    auto *holder = new FormHolder<Ui>(nullptr);
    holder->ui.setupUi(window);
    holder->setParent(window->centralWidget());
    return &holder->ui;
}

bool isRelayModel(int Device)
{
    return Device == EQ_TK3 || Device == EQ_TK4 || Device == EQ_TK9;
}

int relayAddress(int Device)
{
    Supervisorio_Modbus &bus = supervisorio_Modbus();
    switch (Device) {
    case EQ_TK3:
        return bus.Get_Address_TK3();
    case EQ_TK4:
        return bus.Get_Address_TK4();
    default:
        return bus.Get_Address_TK9();
    }
}

// The facade's timeout is a real number of seconds; a value that cannot be
// shown as one shows the default.
QString timeOutText(double seconds)
{
    return shortestRealText(std::isfinite(seconds) ? seconds : DEFAULT_TIMEOUT);
}

const SettingField kTimeOutField{QStringLiteral("Time Out (s)"), TIMEOUT_MIN_SECONDS, TIMEOUT_MAX_SECONDS,
                                 QStringLiteral("s")};

} // namespace

void VisualizerApp::Show_Tela_Configuracao(int Device)
{
    Tela_Error->close();
    Tela_App_Config->close();

    // A running scan ends at its next check; the new settings apply to the
    // next run only.
    Set_Scan_Equipamento = false;
    Console::writeLine("Status da Porta Com:");

    const bool relayForm = isRelayModel(Device);
    if (relayForm) {
        App_Config_TKs = nullptr;
        App_Config = rebuildForm<Ui_Configuration>(Tela_App_Config);
    } else {
        App_Config = nullptr;
        App_Config_TKs = rebuildForm<Ui_Configuration_TKs>(Tela_App_Config);
    }
    const ConfigFields f = currentFields(*this);
    connect(f.exit, &QPushButton::clicked, this, [this, Device] { Configura_Porta_Comunicacao(Device); });

    init_serial_com_port_combo_box();
    Tela_App_Config->show();

    if (relayForm)
        f.address->setValue(relayAddress(Device));

    connect(f.serialBox, &QGroupBox::clicked, this, [this] { Desabilita_Habilita_TCP_IP(); });
    connect(f.tcpBox, &QGroupBox::clicked, this, [this] { Desabilita_Habilita_Serial(); });

    const bool serial = supervisorio_Modbus().Get_SerialEnable();
    f.serialBox->setChecked(serial);
    f.tcpBox->setChecked(!serial);
    Set_Scan_Equipamento_Serial = serial;
}

void VisualizerApp::init_serial_com_port_combo_box()
{
    const ConfigFields f = currentFields(*this);
    if (!f.port)
        return;
    Supervisorio_Modbus &bus = supervisorio_Modbus();

    const QString configured = QString::fromStdString(Conf_Port_Comm().get().PortSerial);
    f.port->addItem(configured);
    // A port that cannot be opened (absent, or held by us or another
    // program) is left out; the configured port may thus appear twice.
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        const QString name = info.portName();
        if (bus.Test_Port_Serial(name.toStdString()))
            f.port->addItem(name);
        else
            Console::writeLine((name + QStringLiteral(" não existe")).toStdString());
    }
    f.port->setCurrentIndex(f.port->findText(configured));

    f.baudRate->setCurrentIndex(bus.Get_BaudRate());
    f.parity->setCurrentIndex(bus.Get_Parity());
    f.stopBits->setCurrentIndex(bus.Get_StopBits());
    f.timeOut->setText(timeOutText(bus.Get_TimeOut()));
    f.ipAddress->setText(QString::fromStdString(bus.Get_TCP_IP()));
    f.tcpPort->setText(QString::number(bus.Get_PORT_TCP_IP()));
}

// Exactly one box is checked; the mode changes at the click, before and
// regardless of "Exit".
void VisualizerApp::Desabilita_Habilita_TCP_IP()
{
    const ConfigFields f = currentFields(*this);
    if (!f.serialBox)
        return;
    const bool serial = f.serialBox->isChecked();
    f.tcpBox->setChecked(!serial);
    supervisorio_Modbus().Set_SerialEnable(serial);
}

void VisualizerApp::Desabilita_Habilita_Serial()
{
    const ConfigFields f = currentFields(*this);
    if (!f.tcpBox)
        return;
    const bool tcp = f.tcpBox->isChecked();
    f.serialBox->setChecked(!tcp);
    supervisorio_Modbus().Set_SerialEnable(!tcp);
}

void VisualizerApp::Configura_Porta_Comunicacao(int Device)
{
    const ConfigFields f = currentFields(*this);
    if (!f.exit)
        return;
    Supervisorio_Modbus &bus = supervisorio_Modbus();
    // A time limit outside its range is refused before anything is applied:
    // the dialog stays open with the value in force back in the field.
    const std::optional<double> timeOut = acceptSetting(Tela_App_Config, f.timeOut->text(), kTimeOutField);
    if (!timeOut) {
        f.timeOut->setText(timeOutText(bus.Get_TimeOut()));
        return;
    }
    // The gateway is read as the command line reads --tcp, and refused alike,
    // with the reason and nothing applied: a wrong address would otherwise
    // only show as a link that never comes up.
    const QString gateway = f.ipAddress->text().trimmed();
    const QString gatewayPort = f.tcpPort->text().trimmed();
    const std::optional<int> tcpPort = parseTcpPort(gatewayPort);
    QString refusal;
    if (!isIpv4Address(gateway))
        refusal = QStringLiteral("Endereço IP: '%1' não é um endereço IPv4 (por exemplo 192.168.1.160).").arg(gateway);
    else if (!tcpPort)
        refusal = QStringLiteral("Porta: '%1' não é uma porta TCP; informe um número de 1 a 65535.").arg(gatewayPort);
    if (!refusal.isEmpty()) {
        // Opened, not executed, like the time limit's refusal.
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Valor inválido"), refusal, QMessageBox::Ok,
                                    Tela_App_Config);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    // The editable port box accepts a typed device path (a USB adapter under
    // /dev/serial/by-id, a simulator's pty): its text is what is stored.
    const std::string port = f.port->currentText().toStdString();

    bus.Set_TimeOut(*timeOut);
    bus.Set_BaudRate(f.baudRate->currentText().toInt());
    bus.Set_StopBits(f.stopBits->currentIndex());
    bus.Set_SerialPort(port);
    bus.Set_Parity(f.parity->currentIndex());
    bus.Set_TCP_IP(gateway.toStdString());
    bus.Set_PORT_TCP_IP(*tcpPort);
    if (f.address) {
        const int address = f.address->value();
        switch (Device) {
        case EQ_TK3:
            bus.Set_Address_TK3(address);
            Configura_Endereco_TK3(address);
            break;
        case EQ_TK4:
            bus.Set_Address_TK4(address);
            Configura_Endereco_TK4(address);
            break;
        case EQ_TK9:
            bus.Set_Address_TK9(address);
            Configura_Endereco_TK9(address);
            break;
        default:
            break;
        }
        showPollTimeAddresses();
    }
    bus.Set_SerialPort(port);
    Tela_App_Config->close();
}
