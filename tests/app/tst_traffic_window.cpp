// The "Tráfego" window, opened from the main window's menu: it shows each
// frame with its direction, bytes and meaning, errors in red, follows the
// relay chosen and Pausar, saves what it shows, and stops the log when it
// closes.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "TrafficLog.h"
#include "TrafficWindow.h"
#include "VisualizerApp.h"

namespace {

// Appends the Modbus RTU checksum to a copy of the frame, so the log can judge it as good. For
// example, 01 03 00 00 00 0A gains C5 CD.
std::vector<std::uint8_t> withCrc(std::vector<std::uint8_t> bytes)
{
    // The register starts with all bits set; an empty frame would therefore give FF FF.
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        // Eight shifts per byte, lowest bit first, which is why the polynomial appears in its
        // reflected form 0xA001.
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    // The low byte goes first, unlike the register numbers and values inside the frame, which are
    // high byte first.
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

} // namespace

class TestTrafficWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // One continuous scenario: each step builds on the entries logged before it, so the order of
    // the blocks matters.
    void openedFromTheMenu_showsFollowsSavesAndStops()
    {
        resetRegisterTables();
        VisualizerApp app;
        app.timer->stop();
        app.show_tela_escolha();
        auto *action = app.tela_escolha->findChild<QAction *>("action_Trafego");
        QVERIFY(action);
        // The log must be off beforehand, or the check after the trigger would not show that
        // opening the window turned it on.
        QVERIFY(!trafficLog().enabled());
        action->trigger();
        TrafficWindow *w = app.trafficWindow();
        QVERIFY(w && w->window()->isVisible());
        QVERIFY(trafficLog().enabled());

        // Slave addresses come from the register table, so the frames match whatever address each
        // relay has there.
        const int tk3 = Read_Registro_RS485[relayTK3().firstIndex].Address;
        const int tk4 = Read_Registro_RS485[relayTK4().firstIndex].Address;
        // Function 3 asks for one register from 0x001D, which is 29; the reply below carries two
        // bytes, 0 and 240, read as 240.
        trafficLog().add(TrafficEntry::Kind::Sent, false, withCrc({std::uint8_t(tk3), 3, 0, 29, 0, 1}));
        trafficLog().add(TrafficEntry::Kind::Received, false, withCrc({std::uint8_t(tk3), 3, 2, 0, 240}));
        trafficLog().add(TrafficEntry::Kind::Sent, false, withCrc({std::uint8_t(tk4), 3, 0, 29, 0, 1}));
        // An error has no bytes and so no slave address of its own.
        trafficLog().add(TrafficEntry::Kind::Error, false, {}, "Read Timeout");
        w->refresh();
        QStringList lines = w->view()->toPlainText().split('\n');
        QCOMPARE(lines.size(), 4);
        // Two upper-case digits with a leading zero: address 10 would be "0A".
        const QString hexAddress = QString("%1").arg(tk3, 2, 16, QChar('0')).toUpper();
        QVERIFY2(lines[0].contains("  →  " + hexAddress + " 03 00 1D 00 01 "), qPrintable(lines[0]));
        QVERIFY(lines[0].contains(QString("escravo %1: lê 1 registro(s) a partir de 29, CRC bom").arg(tk3)));
        QVERIFY(lines[1].contains("←") && lines[1].contains("resposta, 2 bytes: 240"));
        QVERIFY(lines[3].contains("!!  Read Timeout"));
        // Plain text drops the colour, so the red is looked for in the HTML.
        QVERIFY(w->view()->document()->toHtml().contains("color:#c00000"));

        // Only the TK4: its request and the time-out that followed it.
        w->relayBox()->setCurrentIndex(w->relayBox()->findText("TK4"));
        lines = w->view()->toPlainText().split('\n');
        // Of four entries, the two of the TK3 go. The time-out stays because it follows the TK4's
        // request.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].contains(QString("escravo %1").arg(tk4)));
        QVERIFY(lines[1].contains("Read Timeout"));

        // Paused: nothing new shows until it goes on.
        w->relayBox()->setCurrentIndex(0);
        QTest::mouseClick(w->pauseBox(), Qt::LeftButton);
        const int before = w->view()->document()->blockCount();
        // Function 6 writes register 1 with the bytes 5 and 0xDC: 5 × 256 + 220 = 1500.
        trafficLog().add(TrafficEntry::Kind::Sent, false, withCrc({std::uint8_t(tk3), 6, 0, 1, 5, 0xDC}));
        w->refresh();
        QCOMPARE(w->view()->document()->blockCount(), before);
        QTest::mouseClick(w->pauseBox(), Qt::LeftButton);
        // The frame logged during the pause must now appear: pausing holds back the display and
        // loses no entry.
        w->refresh();
        QVERIFY(w->view()->toPlainText().contains("escreve registro 1 = 1500"));

        QTemporaryDir dir;
        QString error;
        QVERIFY2(w->saveTo(dir.filePath("t.txt"), &error), qPrintable(error));
        QFile saved(dir.filePath("t.txt"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(saved.readAll()).contains("Read Timeout"));

        // Closing the top-level window, not just the view, is what switches the log off.
        w->window()->close();
        QVERIFY(!trafficLog().enabled());
    }
};

QTEST_MAIN(TestTrafficWindow)
#include "tst_traffic_window.moc"
