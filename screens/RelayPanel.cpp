/*
 * Redraws the widgets the TK3 and TK4 windows have alike from the shared register table. The
 * functions keep no state of their own: the caller holds the rotation counter, the RelayPanel
 * holds the widgets, and the model's statusSensor flags link the steps. stepDisplay must read
 * those flags before tickEnableBoxes replaces them from the relay's mask. Setpoint slots are
 * gathered once by name, then reread on every refresh.
 */
#include "RelayPanel.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSlider>

#include "FormWidgets.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "WriteLog.h"

void stepDisplay(int &counter, const RelayPanel &p)
{
    const RelayIndices &ix = *findRelayIndices(p.model.model);
    const DisplayStep step = rotateDisplay(counter, sensorEnables(p.model));
    counter = step.counter;
    // Sensor 0 without allDisabled matches neither branch, so lamps and digits keep the previous
    // sensor for this refresh.
    if (step.sensor > 0) {
        for (int k = 0; k < p.model.sensorCount; ++k)
            setLamp(p.sensorLamps[k], k + 1 == step.sensor);
        // Whole degrees, fraction dropped.
        displayIfChanged(p.display, (registerValue(ix.temp + step.sensor - 1) - p.model.tempOffset) / 10);
    } else if (step.allDisabled) {
        for (QLabel *lamp : p.sensorLamps)
            setLamp(lamp, false);
        for (QLabel *lamp : p.summaryLamps)
            setLamp(lamp, false);
        displayIfChanged(p.display, 0);
    }
}

void gateSimulator(const RelayPanel &p, int firmware)
{
    const bool offered = firmware == SimulatorFirmware;
    for (QCheckBox *box : p.simulatorBoxes)
        box->setEnabled(offered);
    if (!offered) {
        for (QSlider *slider : p.sliders)
            slider->setEnabled(false);
    }
}

void tickEnableBoxes(const RelayPanel &p, int enableMask)
{
    ProgrammaticChange programmatic(p.window);
    for (int k = 0; k < p.model.sensorCount; ++k) {
        const bool enabled = (enableMask & (1 << k)) != 0;
        // Set directly, because setChecked emits nothing when the box already has that state. Mask
        // 5 enables sensors 1 and 3.
        p.model.statusSensor[k] = enabled ? 1 : 0;
        p.enableBoxes[k]->setChecked(enabled);
    }
}

void applyEnableBoxes(const RelayPanel &p)
{
    for (int k = 0; k < p.model.sensorCount; ++k) {
        const bool enabled = p.enableBoxes[k]->isChecked();
        p.model.statusSensor[k] = enabled ? 1 : 0;
        p.temperatures[k]->setEnabled(enabled);
        // Unticked while the sensor is off, so the simulation does not resume by itself when the
        // sensor is enabled again.
        if (!enabled)
            p.simulatorBoxes[k]->setChecked(false);
        p.simulatorBoxes[k]->setEnabled(enabled);
    }
}

void showTemperatures(const RelayPanel &p)
{
    const RelayIndices &ix = *findRelayIndices(p.model.model);
    const int alarmOrTrip = registerValue(ix.stAta) | registerValue(ix.stDta);
    for (int k = 0; k < p.model.sensorCount; ++k) {
        showTemperature(p.temperatures[k], p.model.statusSensor[k] != 0, (alarmOrTrip & (1 << k)) != 0,
                        registerValue(ix.temp + k) - p.model.tempOffset);
    }
}

void applySimulatorBox(const RelayPanel &p, int sensor, void (*writer)(int))
{
    QSlider *slider = p.sliders[sensor];
    if (!p.simulatorBoxes[sensor]->isChecked()) {
        slider->setEnabled(false);
        writer(0);
        return;
    }
    slider->setEnabled(true);
    // The slider works in tenths without the offset. Qt emits no valueChanged when the slider
    // already stands at this value, so its handler does not run then.
    slider->setValue(registerValue(findRelayIndices(p.model.model)->temp + sensor) - p.model.tempOffset);
}

std::vector<SetpointSlot> findSetpointSlots(const RelayPanel &p)
{
    const RelayIndices &ix = *findRelayIndices(p.model.model);
    const QString tk = QString::fromLatin1(p.model.name);
    const int offset = p.model.tempOffset;
    std::vector<SetpointSlot> found;
    // A name the window lacks is skipped, so the list holds no null field. The base class matches
    // both double and integer spin boxes.
    auto add = [&](const QString &name, int index, int minus, double scale) {
        if (auto *field = p.window->findChild<QAbstractSpinBox *>(name))
            found.push_back({field, index, minus, scale});
    };
    for (int k = 0; k < p.model.sensorCount; ++k) {
        const QString sn = QString::number(k + 1);
        add("doubleSpinBox_" + tk + "_ATA_S" + sn, ix.ata + k, offset, 10.0);
        add("doubleSpinBox_" + tk + "_DTA_S" + sn, ix.dta + k, offset, 10.0);
        if (ix.tar1 >= 0)
            add("doubleSpinBox_" + tk + "_TAR_S" + sn, ix.tar1 + k, offset, 10.0);
    }
    // A hysteresis is a difference between two temperatures, so no offset is subtracted.
    add("doubleSpinBox_" + tk + "_HDA", ix.hda, 0, 10.0);
    add("spinBox_" + tk + "_TRD", ix.trd, 0, 1.0);
    if (ix.hdr >= 0)
        add("doubleSpinBox_" + tk + "_HDR", ix.hdr, 0, 10.0);
    return found;
}

void refreshSetpoints(const RelayPanel &p)
{
    // The double scale keeps the tenth: 853 / 10.0 shows 85.3.
    for (const SetpointSlot &slot : p.setpoints)
        refreshSetpointField(slot.field, slot.readIndex, (displayedRegisterValue(slot.readIndex) - slot.minus) / slot.scale);
}
