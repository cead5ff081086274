#pragma once

// "Tráfego": every frame the program sends and receives on the line, with
// its time, direction, bytes and what it says; errors and time-outs in red.
// The log is kept only while the window is shown, so polling pays nothing
// for it otherwise.

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QMainWindow;
class QPlainTextEdit;
class QTimer;
struct TrafficEntry;

class TrafficWindow : public QObject
{
public:
    explicit TrafficWindow(QWidget *parent = nullptr);
    ~TrafficWindow() override;

    QMainWindow *window() const { return m_window; }
    void show();
    // Takes what the log holds since the last look (the window's timer does).
    void refresh();
    QPlainTextEdit *view() const { return m_view; }
    QCheckBox *pauseBox() const { return m_pause; }
    QComboBox *relayBox() const { return m_relay; }
    bool saveTo(const QString &path, QString *error = nullptr) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fillRelays();
    void clear();
    void saveAs();
    bool shown(const TrafficEntry &e) const;

    QPointer<QMainWindow> m_window;  // a child of the main window, which may go first
    QPlainTextEdit *m_view;
    QCheckBox *m_pause;
    QComboBox *m_relay;
    QTimer *m_timer;
    std::uint64_t m_seen = 0;
    int m_lastSlave = -1;  // of the last request: an error belongs to it
};
