#pragma once

// The guided protection test's wizard driven as a user does: typed into,
// ticked and started through its widgets.

#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>

#include "CommissioningRig.h"
#include "ProtectionTest.h"
#include "ProtectionTestWindow.h"
#include "ui_Teste_Protecao.h"

namespace rig {

inline void typeInto(QWidget *edit, const QString &text)
{
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    // keyClicks only knows ASCII; accented letters go as key events carrying their text.
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(edit, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// The sensors (negative: also its full trip delay), one relay minute as
// 1 s, short holds, the confirmation, and Start, on a wizard at its first
// page.
inline bool startAgain(ProtectionTestWindow *w, const QList<int> &sensors)
{
    for (int k = 1; k <= 9 && w->testBox(k); ++k) {
        if (w->testBox(k)->isChecked())
            QTest::mouseClick(w->testBox(k), Qt::LeftButton);
    }
    for (int n : sensors) {
        QTest::mouseClick(w->testBox(std::abs(n)), Qt::LeftButton);
        if (n < 0)
            QTest::mouseClick(w->fullTripBox(std::abs(n)), Qt::LeftButton);
    }
    typeInto(w->form()->doubleSpinBox_MinuteSeconds, "1");
    QTest::keyClick(w->form()->doubleSpinBox_MinuteSeconds, Qt::Key_Tab);
    QTest::mouseClick(w->form()->checkBox_Confirm, Qt::LeftButton);
    w->setHoldSeconds(0.5);
    QTest::mouseClick(w->form()->pushButton_Start, Qt::LeftButton);
    if (!w->test().running()) {
        qWarning("%s", qPrintable(w->form()->label_StartMessage->text()));
        return false;
    }
    return true;
}

// Opens the wizard from the relay window's menu, types the operator and
// the substation, and starts it as startAgain does.
inline ProtectionTestWindow *startThroughTheWizard(Rig &rig, int device, const QList<int> &sensors,
                                                   double undoPatience = 60)
{
    QAction *action = rig.action(device, "actionTeste_Protecao");
    if (!action)
        return nullptr;
    action->trigger();
    ProtectionTestWindow *w = rig.app->commissioning()->testWindow(device);
    w->test().setUndoPatienceSeconds(undoPatience);
    typeInto(w->form()->lineEdit_Operator, "Eletricista de Teste");
    typeInto(w->form()->lineEdit_Substation, "Subestação Norte");
    return startAgain(w, sensors) ? w : nullptr;
}

} // namespace rig
