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

    // The buttons' work.
    bool startTest();
    void showReport();
    bool savePdf(const QString &path);
    bool saveHtml(const QString &path);

private:
    void refresh();

    CommissioningTools &m_tools;
    const RelayModel &m_model;
    QWidget *m_window;
    Ui_Teste_Protecao *m_ui;
    std::unique_ptr<ProtectionTest> m_test;
};
