#pragma once

// One simulated relay: its holding registers, laid out by the shared relay
// profile, and the protective behaviour a real relay shows on them. No I/O
// here: the program feeds it requests and real time, tests feed it virtual
// time through step().

#include <array>
#include <map>

#include "RelayProfile.h"

class RelayModelSim {
public:
    static constexpr int FIRMWARE_VERSION = 1536;  // the firmware whose simulation controls the tool offers
    static constexpr int MAX_SENSORS = 9;
    static constexpr double DRIFT_AMPLITUDE = 5.0;  // tenths of °C
    static constexpr double DRIFT_PERIOD = 240.0;   // seconds

    explicit RelayModelSim(const RelayModel &model);

    const RelayModel &model() const { return m_model; }

    // Access by the relay's holding-register address (what travels on the bus).
    bool hasRegister(int address) const;
    bool isWritable(int address) const;
    int registerValue(int address) const;  // -1 when the relay has no such register
    // Why the relay would refuse a write there, as the bus answers it: no such
    // writable register (illegal data address) or a value it does not take
    // (illegal data value).
    enum class WriteRefusal { None, NoSuchRegister, BadValue };
    WriteRefusal writeRefusal(int address) const;
    // False (and nothing changes) for a write the relay refuses.
    bool writeRegister(int address, int value);

    // The same registers by register-table index (the gateway's numbering).
    bool ownsIndex(int index) const;
    int addressOfIndex(int index) const;  // -1 when not this relay's or not on the bus

    // Value by register-table index (Read_TKn_<code>), for callers that know the code.
    int value(int index) const;

    // Advances the relay's clock: temperatures, alarm, trip countdown, trip,
    // ventilation and failure states.
    void step(double dtSeconds);

    // sensor: 0-based. A failed sensor reports its failure and raises nothing else.
    void setSensorFailed(int sensor, bool failed);
    bool sensorFailed(int sensor) const { return m_failed[sensor]; }
    // Protection faults of one sensor, each breaking one function while the
    // rest works: the sensor's alarm never sets, or its ventilation never
    // starts.
    void setAlarmBroken(int sensor, bool broken);
    bool alarmBroken(int sensor) const { return m_alarmBroken[sensor]; }
    void setVentilationBroken(int sensor, bool broken);
    bool ventilationBroken(int sensor) const { return m_ventBroken[sensor]; }

    // Protection faults of the whole relay, every sensor alike: the ways a
    // relay that works can still be wrong, for the guided test's verdicts.
    //
    // The trip comes this many percent of TRD late (positive) or early
    // (negative; -100 trips at once, as a TRD of 0 does); 0: on time. Below
    // -100 is taken for -100.
    void setTripDelayPercent(int percent);
    int tripDelayPercent() const { return m_tripDelayPercent; }
    // The trip bit sets as soon as T >= DTA, whatever TRD and the percent
    // say; the countdown bit never shows.
    void setTripInstant(bool on);
    bool tripInstant() const { return m_tripInstant; }
    // Alarm, ventilation and trip act this many tenths of a degree above
    // (positive) or below (negative) their setpoints, their reset points
    // moved alike; 0: at the setpoints.
    void setPickupShift(int tenths);
    int pickupShift() const { return m_pickupShift; }
    // Alarm and ventilation reset this many tenths below (positive: the
    // hysteresis too wide) or above (negative: too narrow) the point their
    // hysteresis gives; 0: where it says. The trip's fixed band stays.
    void setResetShift(int tenths);
    int resetShift() const { return m_resetShift; }
    // Writes of test temperatures (TEMP_Sn) are refused as bad values and
    // change nothing, not even a 0: a test temperature in force stays.
    void setRefusesTestTemperatures(bool on);
    bool refusesTestTemperatures() const { return m_refusesTest; }
    // The value the firmware register reads (FIRMWARE_VERSION unless set).
    // False, and nothing changes, on the TK9: its firmware entry shares
    // register 125 with the failure status, which the relay answers there.
    bool setFirmwareVersion(int value);
    int firmwareVersion() const { return at(m_layout.firmware); }

    // Length of one trip-delay minute in seconds (60 in real time).
    void setSecondsPerMinute(double seconds) { m_secondsPerMinute = seconds; }
    double secondsPerMinute() const { return m_secondsPerMinute; }
    // Without drift the measured temperatures stay exactly at their defaults.
    void setDrift(bool on);
    // The sensor's own measurement (tenths of °C, without the model's
    // offset) from now on, as a transformer warming or cooling would give
    // it; a test temperature in force still overrides it.
    void setMeasuredTemperature(int sensor, int tenths);
    // True while a written test temperature drives the sensor.
    bool testTemperatureActive(int sensor) const { return m_test[sensor] != 0; }

private:
    // Register-table indices of the registers the behaviour uses; -1 where
    // the model has none.
    struct Layout {
        int ata, hda, dta, trd, temp, stSen, stAta, stPreDes, stDta, stFalha, firmware;
        int tar1 = -1, tar2 = -1, hdr = -1, resf = -1, stTar1 = -1, stTar2 = -1;
    };
    static Layout layoutOf(const RelayModel &model);

    int at(int index) const;
    void set(int index, int value);
    bool isWritableIndex(int index) const;
    void updateTemperatures();
    void evaluate(double dtSeconds);
    double tripDelaySeconds() const;
    void publishStatus();

    const RelayModel &m_model;
    Layout m_layout;
    int m_sensors;
    std::map<int, int> m_values;     // register-table index -> value
    std::map<int, int> m_byAddress;  // register address -> register-table index
    std::array<int, MAX_SENSORS> m_baseTemp{};  // default measured temperatures
    std::array<int, MAX_SENSORS> m_test{};      // written test temperature, 0 = none
    std::array<bool, MAX_SENSORS> m_failed{};
    std::array<bool, MAX_SENSORS> m_alarmBroken{};
    std::array<bool, MAX_SENSORS> m_ventBroken{};
    int m_tripDelayPercent = 0;
    bool m_tripInstant = false;
    int m_pickupShift = 0;
    int m_resetShift = 0;
    bool m_refusesTest = false;
    std::array<double, MAX_SENSORS> m_countdown{};  // seconds spent at/above the trip setpoint
    int m_alarm = 0;
    int m_counting = 0;
    int m_trip = 0;
    int m_vent1 = 0;
    int m_vent2 = 0;
    double m_clock = 0.0;
    double m_secondsPerMinute = 60.0;
    bool m_drift = true;
};
