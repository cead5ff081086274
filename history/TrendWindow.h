#pragma once

// "Tendência": the temperatures of one relay (from its window's menu) or of
// all relays against time, over the last hour, 8 hours, 24 hours, 7 days or
// everything kept; live while polling.

#include <QString>

#include <vector>

#include "TrendData.h"

class QMainWindow;
class QThread;
class QTimer;
class Ui_Tendencia;

namespace history {

class Historian;
class TrendView;

class TrendWindow
{
public:
    enum class Range { Hour, EightHours, Day, Week, All };

    // relay 0: every relay.
    TrendWindow(Historian &historian, int relay);
    ~TrendWindow();
    TrendWindow(const TrendWindow &) = delete;
    TrendWindow &operator=(const TrendWindow &) = delete;

    QMainWindow *window() const { return m_window; }
    Ui_Tendencia *form() const { return m_ui; }
    TrendView *plot() const { return m_plot; }

    void show();
    void setRange(Range range);
    Range range() const { return m_range; }
    // Reads the range again (the live update keeps the user's zoom), off
    // the window's thread: the plot changes when the reading is done. A
    // reload asked for meanwhile follows it.
    void reload(bool keepZoom = false);
    bool loading() const { return m_loader != nullptr; }
    std::vector<SensorKey> chosenSensors() const;
    // Asks for a file and writes the temperatures of the range shown.
    void exportCsv();
    bool exportCsvTo(const QString &path, QString *error = nullptr);

private:
    void bindRangeButtons();
    void startLoading(bool keepZoom);

    Historian &m_historian;
    int m_relay;
    QMainWindow *m_window;
    Ui_Tendencia *m_ui;
    TrendView *m_plot;
    QTimer *m_liveTimer;
    Range m_range = Range::Hour;
    QThread *m_loader = nullptr;
    int m_generation = 0;
    bool m_reloadPending = false;
    bool m_pendingKeepsZoom = true;
};

} // namespace history
