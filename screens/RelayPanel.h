#pragma once

// The widgets the TK3 and TK4 windows have alike (front-panel display and
// lamps, temperature fields, enable boxes, simulator) and the refresh steps
// they run on them the same way. Sensor k sits at index k-1.

#include <vector>

class QAbstractSpinBox;
class QCheckBox;
class QLCDNumber;
class QLabel;
class QLineEdit;
class QMainWindow;
class QSlider;
struct RelayModel;

// Firmware for which the TK3 and TK4 windows offer their simulator.
inline constexpr int SimulatorFirmware = 1536;

// A setpoint field and where its value comes from: (register - minus) / scale.
struct SetpointSlot {
    QAbstractSpinBox *field;
    int readIndex;
    int minus;
    double scale;
};

// Built once per window (the redraw runs every tick and finds nothing by name).
struct RelayPanel {
    const RelayModel &model;
    QMainWindow *window;
    QLCDNumber *display;
    std::vector<QLabel *> sensorLamps;   // which sensor the display shows
    std::vector<QLabel *> summaryLamps;  // go off with the sensor lamps when no sensor is enabled
    std::vector<QLineEdit *> temperatures;
    std::vector<QCheckBox *> enableBoxes;
    std::vector<QCheckBox *> simulatorBoxes;
    std::vector<QSlider *> sliders;
    std::vector<SetpointSlot> setpoints;  // found by name when the panel is made
};

// The window's setpoint fields, found once by their object names.
std::vector<SetpointSlot> findSetpointSlots(const RelayPanel &p);

// Refresh step 1: the next sensor on the display, by the model's enables as
// they were before this refresh.
void stepDisplay(int &counter, const RelayPanel &p);
// Refresh step 3: simulator boxes and sliders only for the simulator firmware.
void gateSimulator(const RelayPanel &p, int firmware);
// Refresh step 4: enables from the relay's mask; the boxes follow as a
// programmatic change, so their handler writes nothing to the relay.
void tickEnableBoxes(const RelayPanel &p, int enableMask);
// Step 1 of the sensor-enable handler: flags, temperature fields and
// simulator boxes follow the enable boxes.
void applyEnableBoxes(const RelayPanel &p);
// Every temperature field by the temperature-text convention.
void showTemperatures(const RelayPanel &p);
// A simulator box: unticked sends 0 through writer; ticked moves the slider
// to the sensor's temperature, whose own handler then writes it.
void applySimulatorBox(const RelayPanel &p, int sensor, void (*writer)(int));
// Refresh step 5: every setpoint field of the window under the edit-mark rule.
void refreshSetpoints(const RelayPanel &p);
