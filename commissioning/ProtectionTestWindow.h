#pragma once

// The wizard of the guided protection test: the warning, the operator and
// the sensors; then every step live with expected, observed, time and
// verdict, and Abort; then the report, saved as PDF or HTML.

#include <QString>

#include <memory>

class CommissioningTools;
class ProtectionTest;
class QCheckBox;
class QWidget;
class Ui_Teste_Protecao;
struct RelayModel;

class ProtectionTestWindow
{
public:
    ProtectionTestWindow(CommissioningTools &tools, int Device);
    ~ProtectionTestWindow();
    QWidget *window() const { return m_window; }
    Ui_Teste_Protecao *form() const { return m_ui; }
    ProtectionTest &test() const { return *m_test; }
    void show();

    // The check boxes of a sensor's row (1-based).
    QCheckBox *testBox(int sensor) const;
    QCheckBox *fullTripBox(int sensor) const;

    // How long a state that must hold is watched, for the next test (the
    // wizard asks nothing of it; a test on a simulator may want it shorter).
    void setHoldSeconds(double seconds) { m_holdSeconds = seconds; }

    // The buttons' work.
    bool startTest();
    void showReport();
    bool savePdf(const QString &path, QString *error = nullptr);
    bool saveHtml(const QString &path, QString *error = nullptr);

private:
    void refresh();
    QString suggestedName(const QString &suffix) const;
    // Says where the report went, or why it did not.
    void tellSaved(bool saved, const QString &path);

    CommissioningTools &m_tools;
    const RelayModel &m_model;
    QWidget *m_window;
    Ui_Teste_Protecao *m_ui;
    std::unique_ptr<ProtectionTest> m_test;
    double m_holdSeconds = 2.0;
    QString m_saveError;
};
