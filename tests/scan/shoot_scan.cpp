// Renders, for the documentation, "Procurar relés…" after it found the
// relays of a relay_sim moved to 19200 baud, the TK4 at address 40:
//   xvfb-run -a ./tests/scan/shoot_scan <out-dir>   (from the build
//   directory). Not a test: ctest does not run it.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>

#include "RelayScanDialog.h"
#include "RelaySimProcess.h"

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shoot_scan OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    relaysim::Process sim;
    if (!sim.start({"--no-drift", "--baud", "19200", "--tk4", "40"}))
        return 1;
    RelayScanDialog dialog([] { return false; });
    RelayScanner::Options search;
    search.addresses = {3, 5, 7, 1, 2, 4, 6, 8, 9, 10, 40};
    search.bauds = {9600, 19200};
    dialog.setSearch(search);
    dialog.show();
    dialog.portField()->setText(sim.line());
    QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
    QTest::qWaitFor([&dialog] { return !dialog.running(); }, 120000);
    QTest::qWait(200);
    return dialog.grab().save(out.filePath(QStringLiteral("screenshot_scan.png"))) ? 0 : 1;
}
