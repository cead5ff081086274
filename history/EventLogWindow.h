#pragma once

// "Registro de eventos": the history's events, newest first, filtered by
// relay, kind and time range, exported to CSV.

#include <QAbstractTableModel>
#include <QString>

#include <vector>

#include "HistoryTypes.h"

class QMainWindow;
class Ui_Registro_Eventos;

namespace history {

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
    // Reads the events that pass the filter.
    void refresh();
    // The filter as chosen in the window.
    EventFilter filter() const;
    // Asks for a file and writes the rows shown.
    void exportCsv();
    bool exportCsvTo(const QString &path, QString *error = nullptr);

private:
    Historian &m_historian;
    QMainWindow *m_window;
    Ui_Registro_Eventos *m_ui;
    EventTableModel *m_model;
};

} // namespace history
