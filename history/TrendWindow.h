#pragma once

// "Tendência": the temperatures of one relay (from its window's menu) or of
// all relays against time, over the last hour, 8 hours, 24 hours, 7 days or
// everything kept; live while polling.

#include <QString>

#include <memory>
#include <vector>

#include "TrendData.h"

class QMainWindow;
class QThread;
class QTimer;
class Ui_Tendencia;

namespace history {

class CsvExporter;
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
    // What an export writes: the time range the plot shows when the user
    // zoomed (or moved) it, else the range chosen; every stored value of the
    // sensors ticked.
    struct ExportRange {
        Millis from = 0;
        Millis to = 0;
        bool zoomed = false;
    };
    ExportRange exportRange() const;
    // "temperaturas de ... a ... (trecho mostrado no gráfico)"
    QString exportRangeText() const;
    // Asks for a file (the dialog names the range) and exports to it.
    void exportCsv();
    // Starts the export to path on a thread of its own, with a progress
    // dialog; the window goes on meanwhile. False while one still runs.
    bool startExport(const QString &path);
    // Starts it and waits for its end (scripts and tests).
    bool exportCsvTo(const QString &path, QString *error = nullptr);
    CsvExporter &exporter() const { return *m_exporter; }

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
    std::unique_ptr<CsvExporter> m_exporter;
};

} // namespace history
