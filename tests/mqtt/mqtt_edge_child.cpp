// A substation's link in a process of its own, for the test to kill -9:
// mqtt_edge_child PKI_DIR PORT CLIENT_ID. Says "up BDSEQ" on stdout at every
// new session and runs until killed.

#include "MqttTestBroker.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: mqtt_edge_child PKI_DIR PORT CLIENT_ID\n");
        return 2;
    }
    MqttLink link(mqtttest::siteSettings(args[1], args[2].toInt(), args[3]));
    link.setBirths(mqtttest::siteBirths);
    QObject::connect(&link, &MqttLink::connectedChanged, [&link](bool up) {
        if (up) {
            std::printf("up %u\n", unsigned(link.sessionBdSeq()));
            std::fflush(stdout);
        }
    });
    if (!link.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(link.lastError()));
        return 1;
    }
    return app.exec();
}
