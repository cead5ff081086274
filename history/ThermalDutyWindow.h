#pragma once

// "Solicitação térmica" of one relay: its thermal duty over a chosen period
// (see ThermalDuty.h), computed off the window's thread from a connection of
// its own to the history, shown in two tables and exported to CSV.

#include <QByteArray>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "ThermalDuty.h"

class QComboBox;
class QLabel;
class QMainWindow;
class QPushButton;
class QTableWidget;
class QThread;

namespace history {

class Historian;

// What the user chose.
struct DutyRequest {
    int relay = 0;
    int sensorCount = 0;
    Millis from = 0;
    Millis to = 0;
    int hotSpotSensor = 1;  // 1-based
    HotSpotModel hotSpot;
};

struct SensorDutyRow {
    int sensor = 0;  // 1-based
    TemperatureDuty temperature;  // min/mean/max and coverage (ageing: the hot-spot sensor's only)
    Millis aboveAlarmMs = 0;
    Millis aboveTripMs = 0;
    Millis aboveVentilationMs = 0;  // TK4: its group; TK9: group 1
    Millis aboveVentilation2Ms = 0; // TK9: group 2
    FunctionDuty alarm;
    FunctionDuty countdown;
    FunctionDuty trip;
};

struct DutyResult {
    DutyRequest request;
    std::vector<SensorDutyRow> sensors;
    // The ventilation group's run (any sensor calling for it), by group.
    std::vector<FunctionDuty> groups;
    QString error;  // the history could not be read
};

// Reads the history file at path and computes the duty asked for; stops
// early (with what it has) when cancel is raised.
DutyResult computeThermalDuty(const QString &path, const DutyRequest &request, const std::atomic<bool> &cancel);

// The result as CSV (the history's CSV format for the locale).
QByteArray thermalDutyCsv(const DutyResult &result, const QLocale &locale);
// The ageing in words, saying how the hot spot was taken.
QString ageingText(const DutyResult &result);

class ThermalDutyWindow : public QObject
{
public:
    ThermalDutyWindow(Historian &historian, int relay);
    ~ThermalDutyWindow() override;

    QMainWindow *window() const { return m_window; }
    void show();
    // Starts computing for the choices shown; the tables fill when done.
    void compute();
    bool computing() const { return m_thread != nullptr; }
    const std::optional<DutyResult> &result() const { return m_result; }
    bool exportCsvTo(const QString &path, QString *error = nullptr);

    QComboBox *periodBox() const { return m_period; }
    QComboBox *hotSpotBox() const { return m_hotSpotSensor; }
    QComboBox *measuresBox() const { return m_measures; }
    QComboBox *paperBox() const { return m_paper; }
    QTableWidget *sensorTable() const { return m_sensors; }
    QTableWidget *dayTable() const { return m_days; }
    QLabel *ageingLabel() const { return m_ageing; }

private:
    DutyRequest request() const;
    void showResult();
    void exportCsv();
    void stopComputing();

    Historian &m_historian;
    int m_relay;
    QMainWindow *m_window;
    QComboBox *m_period;
    QComboBox *m_hotSpotSensor;
    QComboBox *m_measures;
    QComboBox *m_paper;
    QPushButton *m_compute;
    QPushButton *m_export;
    QLabel *m_status;
    QLabel *m_ageing;
    QTableWidget *m_sensors;
    QTableWidget *m_days;
    QThread *m_thread = nullptr;
    int m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::optional<DutyResult> m_result;
};

} // namespace history
