#pragma once

// Fixture helpers of the relay window suites: a fresh application object per
// test, register access by index and widgets by object name.

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include "Defaut_Setup.h"
#include "FormWidgets.h"
#include "Mapa_RS485.h"
#include "VisualizerApp.h"

inline void setRegister(int index, int value)
{
    Read_Registro_RS485[index].Value = value;
}

inline int readRegister(int index)
{
    return Read_Registro_RS485[index].Value;
}

inline QMainWindow *relayWindow(VisualizerApp *app, int device)
{
    return device == EQ_TK3 ? app->Tela_App_TK3 : device == EQ_TK4 ? app->Tela_App_TK4 : app->Tela_App_TK9;
}

template <typename W>
W *child(VisualizerApp *app, int device, const QString &name)
{
    W *w = relayWindow(app, device)->findChild<W *>(name);
    if (!w)
        qFatal("no widget %s", qPrintable(name));
    return w;
}

inline QString modelName(int device)
{
    return device == EQ_TK3 ? QStringLiteral("TK3") : device == EQ_TK4 ? QStringLiteral("TK4") : QStringLiteral("TK9");
}

// A per-sensor widget: pattern has %1 for the model ("TK3") and %2 for the sensor.
template <typename W>
W *sensorWidget(VisualizerApp *app, int device, const char *pattern, int sensor)
{
    return child<W>(app, device, QString::fromLatin1(pattern).arg(modelName(device)).arg(sensor));
}

inline void openRelayWindow(VisualizerApp *app, int device)
{
    if (device == EQ_TK3)
        app->show_Tela_Scan_TK3();
    else if (device == EQ_TK4)
        app->show_Tela_Scan_TK4();
    else
        app->show_Tela_Scan_TK9();
}

inline void refreshRelayWindow(VisualizerApp *app, int device)
{
    if (device == EQ_TK3)
        app->Atualiza_tela_TK3();
    else if (device == EQ_TK4)
        app->Atualiza_tela_TK4();
    else
        app->Atualiza_tela_TK9();
}

// A write request's pending state: -1 when nothing is pending, else its value.
inline int pendingWrite(int index)
{
    return Write_Registro_RS485[index].Flag ? Write_Registro_RS485[index].Value.load() : -1;
}

inline void clearPendingWrites()
{
    for (auto &request : Write_Registro_RS485)
        request.Flag = false;
}

inline bool isRed(const QLineEdit *field)
{
    return field->styleSheet().contains(QLatin1String("background-color: rgb(255, 0, 0)"));
}

inline bool isBlack(const QLineEdit *field)
{
    return field->styleSheet().contains(QLatin1String("background-color: rgb(0, 0, 0)"));
}

class RelayAppFixture
{
public:
    void start()
    {
        resetRegisterTables();
        Conf_Port_Comm().reset();
        app = new VisualizerApp;
        app->timer->stop();  // the tests drive the refreshes themselves
    }
    void stop()
    {
        delete app;
        app = nullptr;
    }
    VisualizerApp *app = nullptr;
};
