#pragma once

// "Registro de eventos": the history's events, newest first, filtered by
// relay, kind and time range, exported to CSV.

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "HistoryTypes.h"

class QMainWindow;
class Ui_Registro_Eventos;

namespace history {

class CsvExporter;
class Historian;

class EventTableModel : public QAbstractTableModel
{
public:
    enum Column { Time, Relay, Kind, Subject, State, Text, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void setEvents(std::vector<Event> events);
    const std::vector<Event> &events() const { return m_events; }

private:
    std::vector<Event> m_events;
};

class EventLogWindow
{
public:
    explicit EventLogWindow(Historian &historian);
    ~EventLogWindow();
    EventLogWindow(const EventLogWindow &) = delete;
    EventLogWindow &operator=(const EventLogWindow &) = delete;

    QMainWindow *window() const { return m_window; }
    Ui_Registro_Eventos *form() const { return m_ui; }
    EventTableModel *model() const { return m_model; }

    void show();
    // Reads the events that pass the filter: the newest filter().limit of
    // them, and how many more the footer says are left out.
    void refresh();
    // The filter as chosen in the window.
    EventFilter filter() const;
    // Events that passed the filter at the last refresh, and those of them
    // not shown (the oldest).
    std::int64_t totalCount() const { return m_total; }
    std::int64_t leftOutCount() const;
    // Asks for a file and exports every event of the filter last read, the
    // ones left out of the table too.
    void exportCsv();
    // Starts that export on a thread of its own, with a progress dialog;
    // the window goes on meanwhile. False while one still runs.
    bool startExport(const QString &path);
    // Starts it and waits for its end (scripts and tests).
    bool exportCsvTo(const QString &path, QString *error = nullptr);
    CsvExporter &exporter() const { return *m_exporter; }

private:
    Historian &m_historian;
    QMainWindow *m_window;
    Ui_Registro_Eventos *m_ui;
    EventTableModel *m_model;
    EventFilter m_shown;
    std::int64_t m_total = 0;
    std::unique_ptr<CsvExporter> m_exporter;
};

} // namespace history
