// The simulated relays' protective behaviour and request handling, driven in
// virtual time without any I/O.

#include <QtTest>

#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "LineFaults.h"
#include "Mapa_RS485.h"
#include "RelayModelSim.h"
#include "SimBus.h"
#include "SimControl.h"

namespace {

// Register-table indices of the registers one test row works with.
struct Codes {
    // temp, ata and dta hold the index of sensor 1; the other sensors follow it, so callers add
    // the 0-based sensor number. The remaining fields stand for a register the whole relay shares
    // and are used without an offset. In the status registers the sensor is picked by bit, 1 <<
    // sensor.
    int temp, ata, hda, dta, trd, stSen, stAta, stPreDes, stDta, stFalha;
};

// Lets one test body serve three relay models: the model picks a row of indices and the test then
// works through the field names. The braces fill Codes by position, so the order here has to
// follow the order of its fields.
Codes codesOf(int model)
{
    // There is no error value: a model other than TK3 and TK4 gets the TK9 indices, so callers
    // pass one of the three known models.
    switch (model) {
    case EQ_TK3:
        return {Read_TK3_TEMP_S1, Read_TK3_ATA_S1, Read_TK3_HDA, Read_TK3_DTA_S1, Read_TK3_TRD,
                Read_TK3_ST_SEN, Read_TK3_ST_ATA, Read_TK3_ST_PRE_DES, Read_TK3_ST_DTA, Read_TK3_ST_FALHA};
    case EQ_TK4:
        return {Read_TK4_TEMP_S1, Read_TK4_ATA_S1, Read_TK4_HDA, Read_TK4_DTA_S1, Read_TK4_TRD,
                Read_TK4_ST_SEN, Read_TK4_ST_ATA, Read_TK4_ST_PRE_DES, Read_TK4_ST_DTA, Read_TK4_ST_FALHA};
    default:
        return {Read_TK9_TEMP_S1, Read_TK9_ATA_S1, Read_TK9_HDA, Read_TK9_DTA_S1, Read_TK9_TRD,
                Read_TK9_ST_SEN, Read_TK9_ST_ATA, Read_TK9_ST_PRE_DES, Read_TK9_ST_DTA, Read_TK9_ST_FALHA};
    }
}

// Writes through the relay's bus address, the way a master does.
bool put(RelayModelSim &relay, int index, int value)
{
    // Returns what writeRegister says, false for a refused write. The relay evaluates its
    // protection within the write, so tests read the status registers right after put() without a
    // step in between.
    return relay.writeRegister(relay.addressOfIndex(index), value);
}

// Gives a relay whose readings change just when a test writes them and whose minutes last one
// second. A trip delay TRD of 2 minutes then passes in step(2.0). The caller owns the relay.
std::unique_ptr<RelayModelSim> quietRelay(int model)
{
    // The model has to be one that findRelayModel knows, since its result is dereferenced
    // directly.
    auto relay = std::make_unique<RelayModelSim>(*findRelayModel(model));
    relay->setDrift(false);
    relay->setSecondsPerMinute(1.0);
    return relay;
}

// Takes ints so that register constants and expressions such as twin >> 8 can stand in the braces
// without a narrowing error. Each value is cut to its low 8 bits. Nothing is added: callers write
// slave and PDU, or the PDU alone for the gateway, without a checksum.
Bytes rtu(std::initializer_list<int> bytes)
{
    Bytes b;
    for (int v : bytes)
        b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

// Copies the exact length of the array, zero bytes included. A char such as '\x83', negative where
// char is signed, becomes 0x83 again in the unsigned byte.
Bytes bytesOf(const QByteArray &a)
{
    return Bytes(a.begin(), a.end());
}

// The length is passed explicitly, since frames contain zero bytes and would be cut short if taken
// as a C string.
QByteArray arrayOf(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<int>(b.size()));
}

// The answers to one RTU request, one after another as they leave.
QByteArray joined(const std::vector<Bytes> &answers)
{
    // No answers give an empty array, which the data rows use for "nobody answers". Where one
    // answer ends and the next begins is lost here, so a test that cares about the number of
    // answers has to check the vector itself.
    QByteArray out;
    for (const Bytes &answer : answers)
        out += arrayOf(answer);
    return out;
}

// The three relays at their usual addresses, temperatures held still.
void addThreeRelays(SimBus &bus)
{
    // Only the drift is switched off; the length of a minute stays at its default of 60 s, unlike
    // in quietRelay(). A TRD of 2 therefore takes step(120) on these relays. Requests on the bus
    // reach them by the slave addresses 3, 5 and 7.
    bus.addRelay(relayTK3(), 3).setDrift(false);
    bus.addRelay(relayTK4(), 5).setDrift(false);
    bus.addRelay(relayTK9(), 7).setDrift(false);
}

// The state a threshold row watches, and where its bit is.
enum class Watched { Alarm, Trip, Ventilation1, Ventilation2 };

// Gives the index of the setpoint of sensor 1; sweep() adds the sensor number. The ventilation
// cases fit just the relays that have the group: Ventilation1 the TK4 and the TK9, Ventilation2
// the TK9. Rows must not combine them with the TK3, which would get a TK9 index here.
int setpointIndex(int model, Watched watched)
{
    const Codes c = codesOf(model);
    switch (watched) {
    case Watched::Alarm:
        return c.ata;
    case Watched::Trip:
        return c.dta;
    case Watched::Ventilation1:
        return model == EQ_TK4 ? Read_TK4_TAR_S1 : Read_TK9_TAR1_S1;
    case Watched::Ventilation2:
        return Read_TK9_TAR2_S1;
    }
    // Reached just for a number cast to Watched that matches no enumerator; the switch returns for
    // the four named ones.
    return -1;
}

// The counterpart of setpointIndex() for the result: the status register whose bit 1 << sensor
// shows the watched state. It holds all the relay's sensors, so no sensor number is added to the
// index. The same limits on model and ventilation group apply.
int stateIndex(int model, Watched watched)
{
    const Codes c = codesOf(model);
    switch (watched) {
    case Watched::Alarm:
        return c.stAta;
    case Watched::Trip:
        return c.stDta;
    case Watched::Ventilation1:
        return model == EQ_TK4 ? Read_TK4_ST_TAR : Read_TK9_ST_TAR1;
    case Watched::Ventilation2:
        return Read_TK9_ST_TAR2;
    }
    return -1;
}

// How far the sweeps below go from the setpoint, either way.
constexpr int SWEEP_TENTHS = 600;

// Raises the sensor's test temperature a tenth at a time from well below
// the setpoint until the watched bit sets (for the trip: the countdown bit,
// then the trip is let come), then lowers it until the bit clears. The
// temperatures where each happened, -1 where it never did.
std::pair<int, int> sweep(RelayModelSim &relay, int sensor, Watched watched)
{
    // The model comes from the relay itself, so the indices used here cannot disagree with the
    // relay under test.
    const Codes c = codesOf(relay.model().model);
    const int bit = 1 << sensor;
    // Read from the relay at this point, so a setpoint the test wrote beforehand moves the whole
    // range of the sweep. Threshold shifts set as a fault are not part of this value; finding them
    // is what the sweep is for.
    const int setpoint = relay.value(setpointIndex(relay.model().model, watched) + sensor);
    // A trip needs its delay to pass, so its own bit would not appear at the temperature that
    // causes it. The countdown bit does appear at that write and marks the pickup. For the other
    // states the same register serves for rising and falling.
    const int rising = watched == Watched::Trip ? c.stPreDes : stateIndex(relay.model().model, watched);
    const int state = stateIndex(relay.model().model, watched);
    int set = -1;
    // The start is held at 1 because writing 0 ends the test temperature instead of setting one.
    // With a TK9 setpoint of 500 the plain difference would be 500 - 600 = -100, and the sweep
    // starts at 1.
    for (int t = std::max(1, setpoint - SWEEP_TENTHS); t <= setpoint + SWEEP_TENTHS; ++t) {
        put(relay, c.temp + sensor, t);
        if (relay.value(rising) & bit) {
            set = t;
            break;
        }
    }
    if (set < 0)
        return {-1, -1};
    // Time has to pass before the trip bit can be followed down. The step is twenty times the set
    // delay plus a second, which leaves room for a delay stretched by a fault: with TRD 2 and
    // one-second minutes it is 2 * 1 * 20 + 1 = 41 s.
    if (watched == Watched::Trip)
        relay.step(relay.value(c.trd) * relay.secondsPerMinute() * 20 + 1);
    // A countdown that did not end in a trip gives -1 for the reset; without this check the
    // falling loop would take the clear bit at its first temperature for a reset.
    if (!(relay.value(state) & bit))
        return {set, -1};
    // Falling starts at the temperature that set the state, where the bit is still on, and goes
    // down by tenths, so the first clear bit marks the highest resetting temperature. For a TK3
    // alarm at 1400 with a hysteresis of 100 the result is {1400, 1300}.
    for (int t = set; t >= std::max(1, set - SWEEP_TENTHS); --t) {
        put(relay, c.temp + sensor, t);
        if (!(relay.value(state) & bit))
            return {set, t};
    }
    return {set, -1};
}

} // namespace

// Each slot builds its own relay or bus, so the tests share no state and can run in any order.
// Time passes only through step() or through time points handed in, so nothing waits. A slot with
// the suffix _data supplies the rows that the slot of the same name without it fetches.
class TestRelaySimBehaviour : public QObject
{
    Q_OBJECT

private:
    // Shared rows for the tests that treat the models alike. They take in the first and last
    // sensor of the TK3 and TK9 and the last of the TK4, where a wrong offset or bit position
    // would show.
    void addModelRows()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("sensor");  // 0-based
        QTest::newRow("TK3 sensor 1") << EQ_TK3 << 0;
        QTest::newRow("TK3 sensor 3") << EQ_TK3 << 2;
        QTest::newRow("TK4 sensor 4") << EQ_TK4 << 3;
        QTest::newRow("TK9 sensor 1") << EQ_TK9 << 0;
        QTest::newRow("TK9 sensor 9") << EQ_TK9 << 8;
    }

private slots:
    void everyRegisterOfTheMap_readsItsDefaultAtItsAddress_data() { addModelRows(); }
    // Checks the register table against the simulated relay entry by entry: each address the model
    // lists must exist and read its default in a new relay. Drift has to be off, or a temperature
    // might have moved away from its default.
    void everyRegisterOfTheMap_readsItsDefaultAtItsAddress()
    {
        QFETCH(int, model);
        const RelayModel &m = *findRelayModel(model);
        RelayModelSim relay(m);
        relay.setDrift(false);
        for (const RegisterDef &r : m.registers) {
            int expected = r.defaultValue;
            // The firmware registers read the simulator's own version number instead of the
            // default in the table. The indices differ between models, so one chain of comparisons
            // works for all three.
            if (r.readIndex == Read_TK3_FIRMWARE || r.readIndex == Read_TK4_FIRMWARE)
                expected = RelayModelSim::FIRMWARE_VERSION;
            // The TK9 firmware entry shares register 125 with the failure status.
            if (r.readIndex == Read_TK9_FIRMWARE)
                expected = 0;
            QVERIFY2(relay.hasRegister(r.address), r.description);
            QCOMPARE(relay.registerValue(r.address), expected);
        }
        // An address outside the map reads -1, which no 16-bit register value can be. The address
        // depends on the model: 29 is free on the TK9 but is the first temperature on the TK3,
        // where 5 is free instead.
        QCOMPARE(relay.registerValue(model == EQ_TK9 ? 29 : 5), -1);
        QVERIFY(!relay.hasRegister(model == EQ_TK9 ? 29 : 5));
    }

    // Runs through the three ways a write can end: stored as given (HDR), stored with the surplus
    // bits removed (ST_SEN), or refused with false for a status register, the firmware or an
    // address outside the map.
    void statusAndFirmwareRegisters_refuseWritesAndEnableBitsAreMasked()
    {
        RelayModelSim relay(relayTK4());
        // The write succeeds although 12 of its 16 bits have no sensor behind them. The TK4 has
        // four sensors, so 0xFFFF is stored as binary 1111, which is 15.
        QVERIFY(relay.writeRegister(Address_TK4_ST_SEN, 0xFFFF));
        QCOMPARE(relay.registerValue(Address_TK4_ST_SEN), 15);
        QVERIFY(!relay.writeRegister(Address_TK4_ST_ATA, 1));
        QVERIFY(!relay.writeRegister(Address_TK4_ST_TAR, 1));
        QVERIFY(!relay.writeRegister(Address_TK4_FIRMWARE, 1));
        QVERIFY(!relay.writeRegister(5, 1));
        QCOMPARE(relay.registerValue(Address_TK4_ST_ATA), 0);
        QVERIFY(relay.writeRegister(Address_TK4_HDR, 30));
        QCOMPARE(relay.registerValue(Address_TK4_HDR), 30);
    }

    // A written temperature replaces the sensor's own reading until 0 is written. It does not run
    // out with time: after 100 s, a hundred of this relay's minutes, it still reads 1450.
    void testTemperature_drivesTheSensorUntilZeroEndsTheTest()
    {
        auto relay = quietRelay(EQ_TK9);
        QVERIFY(put(*relay, Read_TK9_TEMP_S3, 1450));
        relay->step(100);
        QCOMPARE(relay->value(Read_TK9_TEMP_S3), 1450);
        QVERIFY(relay->testTemperatureActive(2));
        QVERIFY(put(*relay, Read_TK9_TEMP_S3, 0));
        // Writing 0 does not make the register read 0; the sensor's own value comes back. On the
        // TK9 readings carry an offset of 1000, so 1244 stands for 24.4 °C.
        QCOMPARE(relay->value(Read_TK9_TEMP_S3), 1244);
        QVERIFY(!relay->testTemperatureActive(2));
    }

    // Drift is left on here, unlike in the other temperature tests. Over 300 steps of a second the
    // lowest and highest readings are kept and must lie within 5 tenths of 240, yet differ from
    // each other, so a sensor standing still fails as well.
    void drift_staysWithinHalfADegreeAndMoves()
    {
        RelayModelSim relay(relayTK3());
        // Starting values beyond any reading on the opposite side, so the first reading replaces
        // both.
        int low = 10000;
        int high = -10000;
        for (int i = 0; i < 300; ++i) {
            relay.step(1.0);
            const int t = relay.value(Read_TK3_TEMP_S1);
            low = std::min(low, t);
            high = std::max(high, t);
        }
        QVERIFY(low >= 240 - 5);
        QVERIFY(high <= 240 + 5);
        QVERIFY(high > low);
        QCOMPARE(relay.value(Read_TK3_ST_ATA), 0);
    }

    void alarm_setsAtSetpointAndClearsAtSetpointMinusHysteresis_data() { addModelRows(); }
    // Walks one sensor over the two thresholds a tenth at a time. With ATA 1400 and HDA 100 that
    // is 1399 clear, 1400 set, 1301 still set and 1300 clear again. So the setpoint itself already
    // alarms, and the lower threshold itself already clears.
    void alarm_setsAtSetpointAndClearsAtSetpointMinusHysteresis()
    {
        QFETCH(int, model);
        QFETCH(int, sensor);
        auto relay = quietRelay(model);
        const Codes c = codesOf(model);
        const int bit = 1 << sensor;
        // The status register holds the sensor's bit and the relay's common bit, which is set
        // together with it. Comparing the whole value also catches a bit of another sensor set by
        // mistake.
        const int on = bit | relay->model().relayBit;
        const int ata = relay->value(c.ata + sensor);
        const int hda = relay->value(c.hda);

        QVERIFY(put(*relay, c.temp + sensor, ata - 1));
        QCOMPARE(relay->value(c.stAta), 0);
        QVERIFY(put(*relay, c.temp + sensor, ata));
        QCOMPARE(relay->value(c.stAta), on);
        QVERIFY(put(*relay, c.temp + sensor, ata - hda + 1));
        // Time passes inside the hysteresis band to show that the alarm is held by the temperature
        // and not by how recently it was raised.
        relay->step(10);
        QCOMPARE(relay->value(c.stAta), on);
        QVERIFY(put(*relay, c.temp + sensor, ata - hda));
        QCOMPARE(relay->value(c.stAta), 0);
    }

    void trip_countsDownForTrdMinutesThenTrips_data() { addModelRows(); }
    // Follows a trip from countdown to reset. At the setpoint the countdown bit sets, after TRD
    // the trip bit replaces it, and the two are never seen together in these checks. The reset
    // lies 11 tenths below the setpoint: with 1500 the trip holds at 1490 and ends at 1489.
    void trip_countsDownForTrdMinutesThenTrips()
    {
        QFETCH(int, model);
        QFETCH(int, sensor);
        auto relay = quietRelay(model);  // one minute = 1 s
        const Codes c = codesOf(model);
        const int on = (1 << sensor) | relay->model().relayBit;
        const int dta = relay->value(c.dta + sensor);
        // The steps below are fixed at 1.9 s and 0.2 s and fit just a TRD of 2, so a changed
        // default fails here and not with a confusing timing error further on.
        QCOMPARE(relay->value(c.trd), 2);

        QVERIFY(put(*relay, c.temp + sensor, dta));
        QCOMPARE(relay->value(c.stPreDes), on);
        QCOMPARE(relay->value(c.stDta), 0);
        relay->step(1.9);
        QCOMPARE(relay->value(c.stPreDes), on);
        QCOMPARE(relay->value(c.stDta), 0);
        // The total is now 1.9 + 0.2 = 2.1 s, just past the delay. The two steps enclose the 2 s
        // without landing exactly on it, where rounding of the added times could decide the
        // result.
        relay->step(0.2);
        QCOMPARE(relay->value(c.stDta), on);
        QCOMPARE(relay->value(c.stPreDes), 0);

        // Inside the 1.0 °C band the trip holds; below it, it resets.
        QVERIFY(put(*relay, c.temp + sensor, dta - 10));
        // Longer than TRD, so a countdown started by mistake inside the band would have had time
        // to show.
        relay->step(5);
        QCOMPARE(relay->value(c.stDta), on);
        QCOMPARE(relay->value(c.stPreDes), 0);
        QVERIFY(put(*relay, c.temp + sensor, dta - 11));
        QCOMPARE(relay->value(c.stDta), 0);
    }

    // The time already counted is dropped when the temperature falls a single tenth below the
    // setpoint. Both runs last 1.5 s, 3.0 s in all, which would have tripped if they were added
    // up. After 0.6 s more the second run stands at 2.1 s and the trip comes.
    void countdown_startsOverWhenTheTemperatureFallsBackBeforeTrd()
    {
        auto relay = quietRelay(EQ_TK4);
        QVERIFY(put(*relay, Read_TK4_TEMP_S2, 1500));
        relay->step(1.5);
        QVERIFY(put(*relay, Read_TK4_TEMP_S2, 1499));
        QCOMPARE(relay->value(Read_TK4_ST_PRE_DES), 0);
        QVERIFY(put(*relay, Read_TK4_TEMP_S2, 1500));
        relay->step(1.5);
        QCOMPARE(relay->value(Read_TK4_ST_DTA), 0);
        relay->step(0.6);
        QCOMPARE(relay->value(Read_TK4_ST_DTA), BIT_1 | BIT_8);
    }

    // With TRD 0 there is no countdown to wait for: the write of the temperature itself raises the
    // trip bit, without a step.
    void zeroTripDelay_tripsAtOnce()
    {
        auto relay = quietRelay(EQ_TK3);
        QVERIFY(put(*relay, Read_TK3_TRD, 0));
        QVERIFY(put(*relay, Read_TK3_TEMP_S2, 1500));
        QCOMPARE(relay->value(Read_TK3_ST_DTA), BIT_1 | BIT_8);
    }

    // Each protection fault breaks its one function and leaves the others
    // working, so a test can tell which one failed.
    void brokenAlarm_neverSetsWhileTripAndVentilationWork()
    {
        auto relay = quietRelay(EQ_TK4);
        relay->setAlarmBroken(SENSOR3, true);
        // 1500 reaches the setpoints of ventilation (900), alarm (1400) and trip (1500) at once.
        // The alarm bit is therefore missing because of the fault and not because the temperature
        // is too low.
        QVERIFY(put(*relay, Read_TK4_TEMP_S3, 1500));
        QCOMPARE(relay->value(Read_TK4_ST_ATA), 0);
        QCOMPARE(relay->value(Read_TK4_ST_PRE_DES), BIT_2 | BIT_8);
        QCOMPARE(relay->value(Read_TK4_ST_TAR), BIT_2 | BIT_8);
        // Another sensor of the same relay still raises its alarm, which shows that the fault
        // belongs to one sensor.
        QVERIFY(put(*relay, Read_TK4_TEMP_S2, 1400));
        QCOMPARE(relay->value(Read_TK4_ST_ATA), BIT_1 | BIT_8);
    }

    void brokenVentilation_neverStartsWhileTheAlarmWorks()
    {
        auto relay = quietRelay(EQ_TK9);
        relay->setVentilationBroken(SENSOR2, true);
        // 2400 is above both ventilation setpoints, 1900 and 1950, and exactly at the alarm
        // setpoint. One switch thus has to hold back both groups while the alarm of the same
        // sensor comes.
        QVERIFY(put(*relay, Read_TK9_TEMP_S2, 2400));
        QCOMPARE(relay->value(Read_TK9_ST_TAR1), 0);
        QCOMPARE(relay->value(Read_TK9_ST_TAR2), 0);
        QCOMPARE(relay->value(Read_TK9_ST_ATA), BIT_1 | BIT_15);
    }

    // When the trip comes, counted from the evaluation that sees the trip
    // setpoint reached, with a trip delay fault switched in before that or
    // during the countdown. One minute lasts 1 s, TRD is 2.
    void tripDelayFaults_tripWhenTheirDelaySays_data()
    {
        // The delay that counts is TRD * (100 + percent) / 100: 50 % late makes 2 s into 3 s, and
        // 25 % early makes it 1.5 s. The column left is that delay less the time already counted,
        // with 0 as its lowest value.
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("sensor");          // 0-based
        QTest::addColumn<int>("percent");         // of TRD: late positive, early negative
        QTest::addColumn<bool>("instant");
        QTest::addColumn<double>("switchedAfter");  // seconds into the countdown; 0: before the setpoint
        QTest::addColumn<double>("left");           // seconds from then to the trip; 0: at once, no countdown
        QTest::newRow("on time") << EQ_TK3 << 0 << 0 << false << 0.0 << 2.0;
        QTest::newRow("50 % late") << EQ_TK3 << 0 << 50 << false << 0.0 << 3.0;
        QTest::newRow("300 % late") << EQ_TK4 << 3 << 300 << false << 0.0 << 8.0;
        QTest::newRow("50 % early") << EQ_TK3 << 1 << -50 << false << 0.0 << 1.0;
        QTest::newRow("25 % early") << EQ_TK9 << 8 << -25 << false << 0.0 << 1.5;
        QTest::newRow("90 % early") << EQ_TK4 << 0 << -90 << false << 0.0 << 0.2;
        QTest::newRow("100 % early, at once") << EQ_TK9 << 0 << -100 << false << 0.0 << 0.0;
        QTest::newRow("instant") << EQ_TK3 << 2 << 0 << true << 0.0 << 0.0;
        // Instant wins over a percentage: without it 300 % late would mean 8 s.
        QTest::newRow("instant, whatever the lateness") << EQ_TK4 << 1 << 300 << true << 0.0 << 0.0;
        // The new delay is 1.0 s and 1.2 s have already been counted, so the trip is overdue and
        // comes with the switch itself.
        QTest::newRow("50 % early, switched in past its delay")
            << EQ_TK3 << 0 << -50 << false << 1.2 << 0.0;
        // Here the new delay of 1.0 s is not yet over after 0.5 s; the count goes on from where it
        // stands, with 0.5 s left, and does not start over.
        QTest::newRow("50 % early, switched in before its delay")
            << EQ_TK9 << 4 << -50 << false << 0.5 << 0.5;
        // A late fault also keeps the time already counted: the delay grows from 2 s to 3 s, of
        // which 1.5 s have passed, leaving 1.5 s.
        QTest::newRow("50 % late, switched in") << EQ_TK4 << 2 << 50 << false << 1.5 << 1.5;
        QTest::newRow("instant, switched in") << EQ_TK9 << 6 << 0 << true << 0.5 << 0.0;
    }
    void tripDelayFaults_tripWhenTheirDelaySays()
    {
        QFETCH(int, model);
        QFETCH(int, sensor);
        QFETCH(int, percent);
        QFETCH(bool, instant);
        QFETCH(double, switchedAfter);
        QFETCH(double, left);
        auto relay = quietRelay(model);  // one minute = 1 s, TRD 2
        const Codes c = codesOf(model);
        const int on = (1 << sensor) | relay->model().relayBit;
        // Sets both faults in one go, also when the row leaves one at its neutral value. It is
        // called either before the setpoint is reached or in the middle of the countdown,
        // depending on switchedAfter.
        auto switchIn = [&] {
            relay->setTripDelayPercent(percent);
            relay->setTripInstant(instant);
        };
        if (switchedAfter == 0)
            switchIn();
        QVERIFY(put(*relay, c.temp + sensor, relay->value(c.dta + sensor)));
        if (switchedAfter > 0) {
            relay->step(switchedAfter);
            // The countdown must still be running at the moment of the switch; if the trip had
            // come already, the checks below would say nothing about the fault.
            QCOMPARE(relay->value(c.stPreDes), on);
            switchIn();
        }
        // No step is taken between the switch or the write and these checks, so the trip has to
        // come from that call itself and leave no countdown bit behind.
        if (left == 0) {
            QCOMPARE(relay->value(c.stDta), on);
            QCOMPARE(relay->value(c.stPreDes), 0);
            return;
        }
        QCOMPARE(relay->value(c.stPreDes), on);
        // The trip is caught in a window of a tenth of a second around the expected moment. With
        // 0.2 s left it must be absent after 0.15 s and present after 0.25 s.
        relay->step(left - 0.05);
        QCOMPARE(relay->value(c.stDta), 0);
        QCOMPARE(relay->value(c.stPreDes), on);
        relay->step(0.1);
        QCOMPARE(relay->value(c.stDta), on);
        QCOMPARE(relay->value(c.stPreDes), 0);
    }

    // The sensor's ventilation follows TAR 900 less HDR 50: on at 900, still on at 851, off at
    // 850. Forced ventilation through RESF is a separate source with a bit of its own.
    void tk4Ventilation_followsTarWithHdrAndForcedVentilation()
    {
        auto relay = quietRelay(EQ_TK4);
        QVERIFY(put(*relay, Read_TK4_TEMP_S3, 900));
        QCOMPARE(relay->value(Read_TK4_ST_TAR), BIT_2 | BIT_8);
        QVERIFY(put(*relay, Read_TK4_TEMP_S3, 851));
        QCOMPARE(relay->value(Read_TK4_ST_TAR), BIT_2 | BIT_8);
        QVERIFY(put(*relay, Read_TK4_TEMP_S3, 850));
        QCOMPARE(relay->value(Read_TK4_ST_TAR), 0);

        QVERIFY(put(*relay, Read_TK4_RESF, 1));
        // BIT_4 lies above the bits of the TK4's four sensors, so forced ventilation can be told
        // from a hot sensor even though both set the common BIT_8.
        QCOMPARE(relay->value(Read_TK4_ST_TAR), BIT_4 | BIT_8);
        QVERIFY(put(*relay, Read_TK4_TEMP_S1, 950));
        QCOMPARE(relay->value(Read_TK4_ST_TAR), BIT_0 | BIT_4 | BIT_8);
        // Ending the forced ventilation removes its bit alone; sensor 1 still asks for cooling, so
        // its bit and the common bit stay.
        QVERIFY(put(*relay, Read_TK4_RESF, 0));
        QCOMPARE(relay->value(Read_TK4_ST_TAR), BIT_0 | BIT_8);
    }

    // Both groups watch the same sensor but keep their own hysteresis. On the way down group 2
    // ends at 1950 - 50 = 1900 while group 1 goes on to 1900 - 50 = 1850, so 1900 is a temperature
    // where one is off and the other on.
    void tk9VentilationGroups_switchOnAndOffApart()
    {
        auto relay = quietRelay(EQ_TK9);  // TAR1 1900, TAR2 1950, HDR 50
        QVERIFY(put(*relay, Read_TK9_TEMP_S5, 1900));
        QCOMPARE(relay->value(Read_TK9_ST_TAR1), BIT_4 | BIT_15);
        QCOMPARE(relay->value(Read_TK9_ST_TAR2), 0);
        QVERIFY(put(*relay, Read_TK9_TEMP_S5, 1950));
        QCOMPARE(relay->value(Read_TK9_ST_TAR2), BIT_4 | BIT_15);
        QVERIFY(put(*relay, Read_TK9_TEMP_S5, 1901));
        QCOMPARE(relay->value(Read_TK9_ST_TAR2), BIT_4 | BIT_15);
        QVERIFY(put(*relay, Read_TK9_TEMP_S5, 1900));
        QCOMPARE(relay->value(Read_TK9_ST_TAR2), 0);
        QCOMPARE(relay->value(Read_TK9_ST_TAR1), BIT_4 | BIT_15);
        QVERIFY(put(*relay, Read_TK9_TEMP_S5, 1850));
        QCOMPARE(relay->value(Read_TK9_ST_TAR1), 0);
    }

    void tk9ForcedVentilation_switchesEachGroupByItsBit_data()
    {
        // RESF is read as two bits, 1 for group 1 and 2 for group 2. With nothing hot, a forced
        // group shows just the common BIT_15. The nine sensors take up bits 0 to 8, and here there
        // is no separate bit for forcing as the TK4 has.
        QTest::addColumn<int>("resf");
        QTest::addColumn<int>("group1");
        QTest::addColumn<int>("group2");
        QTest::newRow("off") << 0 << 0 << 0;
        QTest::newRow("group 1") << 1 << BIT_15 << 0;
        QTest::newRow("group 2") << 2 << 0 << BIT_15;
        QTest::newRow("both") << 3 << BIT_15 << BIT_15;
    }
    void tk9ForcedVentilation_switchesEachGroupByItsBit()
    {
        QFETCH(int, resf);
        QFETCH(int, group1);
        QFETCH(int, group2);
        auto relay = quietRelay(EQ_TK9);
        QVERIFY(put(*relay, Read_TK9_RESF, resf));
        QCOMPARE(relay->value(Read_TK9_ST_TAR1), group1);
        QCOMPARE(relay->value(Read_TK9_ST_TAR2), group2);
    }

    void thresholds_setAndResetWhereTheSettingsSay_data()
    {
        // The expected figures follow one rule. The state sets at setpoint + pickup and clears at
        // that temperature less hysteresis and resetShift, but at least one tenth below where it
        // set. The trip has a fixed distance of 11 tenths in place of the hysteresis and ignores
        // resetShift.
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("sensor");  // 0-based
        QTest::addColumn<int>("watched");
        QTest::addColumn<QList<int>>("writes");  // register-table index, value, ...
        QTest::addColumn<int>("pickup");         // tenths: pickup-late positive, pickup-early negative
        QTest::addColumn<int>("resetShift");     // tenths: reset-late positive, reset-early negative
        QTest::addColumn<int>("set");            // the lowest temperature that sets the state, rising
        QTest::addColumn<int>("reset");          // the highest that clears it, falling
        const int alarm = int(Watched::Alarm);
        const int trip = int(Watched::Trip);
        const int vent1 = int(Watched::Ventilation1);
        const int vent2 = int(Watched::Ventilation2);
        // -5.0 and -1.0 degC as the relay stores a hysteresis: 16-bit two's complement.
        const int minus50 = 65536 - 50;
        // Written as 65526, since a register holds no sign. A relay that took it for a large
        // positive number would place the reset thousands of degrees too low, and the sweep would
        // report -1.
        const int minus10 = 65536 - 10;
        QTest::newRow("TK3 alarm") << EQ_TK3 << 0 << alarm << QList<int>{} << 0 << 0 << 1400 << 1300;
        QTest::newRow("TK3 trip, fixed 1.0 degC band") << EQ_TK3 << 2 << trip << QList<int>{} << 0 << 0 << 1500 << 1489;
        QTest::newRow("TK4 ventilation") << EQ_TK4 << 2 << vent1 << QList<int>{} << 0 << 0 << 900 << 850;
        QTest::newRow("TK9 ventilation group 1") << EQ_TK9 << 4 << vent1 << QList<int>{} << 0 << 0 << 1900 << 1850;
        QTest::newRow("TK9 ventilation group 2") << EQ_TK9 << 4 << vent2 << QList<int>{} << 0 << 0 << 1950 << 1900;
        QTest::newRow("TK9 trip") << EQ_TK9 << 8 << trip << QList<int>{} << 0 << 0 << 2500 << 2489;
        // A negative hysteresis would put the reset above the pickup, where the state could not
        // hold. The expected reset is one tenth below the setpoint, the same as for a hysteresis
        // of 0.
        QTest::newRow("TK9 HDR -5.0 degC, group 1 off at once below TAR1")
            << EQ_TK9 << 0 << vent1 << QList<int>{Read_TK9_HDR, minus50} << 0 << 0 << 1900 << 1899;
        QTest::newRow("TK9 HDR -5.0 degC, group 2 alike")
            << EQ_TK9 << 6 << vent2 << QList<int>{Read_TK9_HDR, minus50} << 0 << 0 << 1950 << 1949;
        QTest::newRow("TK9 HDA -1.0 degC") << EQ_TK9 << 3 << alarm << QList<int>{Read_TK9_HDA, minus10} << 0 << 0 << 2400 << 2399;
        QTest::newRow("TK9 HDR 0") << EQ_TK9 << 1 << vent1 << QList<int>{Read_TK9_HDR, 0} << 0 << 0 << 1900 << 1899;
        // On the TK9 500 means -50.0 °C because of the offset of 1000. The hysteresis is a
        // difference and carries no offset, so the reset is simply 500 - 50 = 450.
        QTest::newRow("TK9 TAR1 -50.0 degC, HDR 5.0")
            << EQ_TK9 << 1 << vent1 << QList<int>{Read_TK9_TAR1_S2, 500} << 0 << 0 << 500 << 450;
        QTest::newRow("TK9 TAR1 -20.0 degC, HDR -5.0")
            << EQ_TK9 << 1 << vent1 << QList<int>{Read_TK9_TAR1_S2, 800, Read_TK9_HDR, minus50} << 0 << 0 << 800 << 799;
        QTest::newRow("TK4 HDR -1.0 degC") << EQ_TK4 << 0 << vent1 << QList<int>{Read_TK4_HDR, minus10} << 0 << 0 << 900 << 899;
        QTest::newRow("TK3 HDA -1.0 degC") << EQ_TK3 << 1 << alarm << QList<int>{Read_TK3_HDA, minus10} << 0 << 0 << 1400 << 1399;

        // The threshold faults, every sensor of the relay alike.
        const QList<int> none;
        // A pickup shift moves both thresholds together: 1400 - 50 = 1350 to set, and from there
        // the usual hysteresis of 100 down to 1250.
        QTest::newRow("TK3 alarm, pickup 5.0 early") << EQ_TK3 << 0 << alarm << none << -50 << 0 << 1350 << 1250;
        QTest::newRow("TK3 trip, pickup 5.0 early") << EQ_TK3 << 1 << trip << none << -50 << 0 << 1450 << 1439;
        QTest::newRow("TK4 ventilation, pickup 5.0 early") << EQ_TK4 << 3 << vent1 << none << -50 << 0 << 850 << 800;
        QTest::newRow("TK9 alarm, pickup 2.5 early") << EQ_TK9 << 8 << alarm << none << -25 << 0 << 2375 << 2275;
        QTest::newRow("TK9 group 2, pickup 5.0 early") << EQ_TK9 << 0 << vent2 << none << -50 << 0 << 1900 << 1850;
        QTest::newRow("TK9 group 1, pickup 5.0 early, HDR -5.0")
            << EQ_TK9 << 2 << vent1 << QList<int>{Read_TK9_HDR, minus50} << -50 << 0 << 1850 << 1849;
        QTest::newRow("TK3 alarm, pickup 3.0 late") << EQ_TK3 << 2 << alarm << none << 30 << 0 << 1430 << 1330;
        QTest::newRow("TK9 trip, pickup 3.0 late") << EQ_TK9 << 3 << trip << none << 30 << 0 << 2530 << 2519;
        QTest::newRow("TK4 ventilation, pickup 3.0 late") << EQ_TK4 << 0 << vent1 << none << 30 << 0 << 930 << 880;
        // A reset shift leaves the pickup alone and adds to the hysteresis: 1400 - 100 - 50 =
        // 1250.
        QTest::newRow("TK3 alarm, reset 5.0 late") << EQ_TK3 << 0 << alarm << none << 0 << 50 << 1400 << 1250;
        QTest::newRow("TK3 trip, untouched by a late reset") << EQ_TK3 << 0 << trip << none << 0 << 50 << 1500 << 1489;
        QTest::newRow("TK4 ventilation, reset 2.0 late") << EQ_TK4 << 1 << vent1 << none << 0 << 20 << 900 << 830;
        QTest::newRow("TK9 group 1, reset 5.0 late") << EQ_TK9 << 5 << vent1 << none << 0 << 50 << 1900 << 1800;
        QTest::newRow("TK9 group 2, reset 5.0 late") << EQ_TK9 << 5 << vent2 << none << 0 << 50 << 1950 << 1850;
        // An early reset takes away from the hysteresis: 1400 - 100 + 50 = 1350.
        QTest::newRow("TK4 alarm, reset 5.0 early") << EQ_TK4 << 1 << alarm << none << 0 << -50 << 1400 << 1350;
        // The shift of 60 is more than the hysteresis of 50 and would put the reset at 1910, above
        // the setpoint. It stops one tenth below the pickup instead.
        QTest::newRow("TK9 group 1, reset early past the setpoint")
            << EQ_TK9 << 7 << vent1 << none << 0 << -60 << 1900 << 1899;
        // Both shifts apply one after the other: the alarm sets at 1400 - 50 = 1350 and clears at
        // 1350 - 100 - 50 = 1200.
        QTest::newRow("TK3 alarm, pickup early and reset late") << EQ_TK3 << 1 << alarm << none << -50 << 50 << 1350
                                                                << 1200;
    }
    void thresholds_setAndResetWhereTheSettingsSay()
    {
        QFETCH(int, model);
        QFETCH(int, sensor);
        QFETCH(int, watched);
        QFETCH(QList<int>, writes);
        QFETCH(int, pickup);
        QFETCH(int, resetShift);
        QFETCH(int, set);
        QFETCH(int, reset);
        auto relay = quietRelay(model);
        // The list is taken in pairs of index and value, and an empty list leaves the relay at its
        // defaults. The writes come before the sweep because it reads the setpoint from the relay.
        for (int i = 0; i + 1 < writes.size(); i += 2)
            QVERIFY(put(*relay, writes[i], writes[i + 1]));
        relay->setPickupShift(pickup);
        relay->setResetShift(resetShift);
        // The pair is compared as a whole: the lowest setting temperature and the highest clearing
        // one must both be exact to a tenth.
        QCOMPARE(sweep(*relay, sensor, Watched(watched)), std::make_pair(set, reset));
    }

    // A fault switched in while the relay runs, the way a command line on
    // the simulator's input reaches it, shows at once in the state it moves.
    void relayFaults_takeHoldAtOnceWhileRunning_data()
    {
        // before is the value of the watched register just ahead of the command and after the
        // value straight behind it. Each row picks a temperature or a time that lies between the
        // normal threshold and the one the fault brings, so the command alone decides.
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("sensor");             // 0-based
        QTest::addColumn<QList<int>>("temperatures");  // test temperatures written one after another
        QTest::addColumn<double>("seconds");         // then run this long (a minute lasts 60 s)
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("state");              // register-table index
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        // 1380 is below the normal setpoint of 1400 but above the shifted one of 1350.
        QTest::newRow("pickup early sets the alarm")
            << EQ_TK3 << 0 << QList<int>{1380} << 0.0 << "pickup-early TK3:50" << int(Read_TK3_ST_ATA) << 0
            << (BIT_0 | BIT_8);
        // 1510 has started the countdown at 1500; with the setpoint moved to 1550 the temperature
        // is below it and the countdown ends.
        QTest::newRow("pickup late stops the countdown")
            << EQ_TK3 << 0 << QList<int>{1510} << 1.0 << "pickup-late ALL:50" << int(Read_TK3_ST_PRE_DES)
            << (BIT_0 | BIT_8) << 0;
        // The first temperature raises the alarm and the second lies in its hysteresis, above
        // 1300. The fault lifts the reset to 1350, so 1330 is now low enough to clear it.
        QTest::newRow("reset early clears the alarm inside its hysteresis")
            << EQ_TK4 << 1 << QList<int>{1400, 1330} << 0.0 << "reset-early TK4:50" << int(Read_TK4_ST_ATA)
            << (BIT_1 | BIT_8) << 0;
        QTest::newRow("pickup early starts the ventilation")
            << EQ_TK9 << 2 << QList<int>{1880} << 0.0 << "pickup-early TK9:20" << int(Read_TK9_ST_TAR1) << 0
            << (BIT_2 | BIT_15);
        QTest::newRow("instant trip in the countdown")
            << EQ_TK4 << 3 << QList<int>{1500} << 30.0 << "trip-instant TK4 on" << int(Read_TK4_ST_DTA) << 0
            << (BIT_3 | BIT_8);
        // TRD 2 takes 120 s here and half of it 60 s. After 72 s the relay is still counting, and
        // the shortened delay is already over.
        QTest::newRow("early trip past its delay in the countdown")
            << EQ_TK9 << 8 << QList<int>{2500} << 72.0 << "trip-early TK9:50" << int(Read_TK9_ST_DTA) << 0
            << (BIT_8 | BIT_15);
        // Commands count sensors from 1, so TK4:2 is the sensor that the row's column calls 1.
        QTest::newRow("sensor failure under a test temperature")
            << EQ_TK4 << 1 << QList<int>{1500} << 30.0 << "fail TK4:2 on" << int(Read_TK4_ST_FALHA) << 0
            << (BIT_1 | BIT_8);
        QTest::newRow("sensor failure drops the countdown")
            << EQ_TK3 << 2 << QList<int>{1500} << 30.0 << "fail TK3:3 on" << int(Read_TK3_ST_PRE_DES)
            << (BIT_2 | BIT_8) << 0;
    }
    void relayFaults_takeHoldAtOnceWhileRunning()
    {
        QFETCH(int, model);
        QFETCH(int, sensor);
        QFETCH(QList<int>, temperatures);
        QFETCH(double, seconds);
        QFETCH(QString, command);
        QFETCH(int, state);
        QFETCH(int, before);
        QFETCH(int, after);
        SimBus bus;
        addThreeRelays(bus);
        LineFaults faults;
        // A reference to the relay inside the bus, so the temperatures written here and the
        // command given to the bus act on the same object.
        RelayModelSim &relay = *bus.relayOfModel(model);
        for (int t : temperatures)
            QVERIFY(put(relay, codesOf(model).temp + sensor, t));
        bus.step(seconds);
        QCOMPARE(relay.value(state), before);
        // The kind is compared first, so a mistyped command fails here and is not taken for a
        // fault without effect. The state is then read with no step in between.
        QCOMPARE(int(applyCommand(command.toStdString(), bus, faults).kind), int(CommandResult::Kind::Applied));
        QCOMPARE(relay.value(state), after);
    }

    // A sensor that fails in the middle of a guided test, its test
    // temperature applied and the relay counting down, reports the failure
    // and drops what it raised; mended, it raises it again and counts the
    // whole trip delay anew.
    void sensorFailure_underATestTemperatureReportsItselfAndStartsOver_data() { addModelRows(); }
    // Goes through failure and repair of one sensor while its test temperature stays in force
    // throughout. Since the temperature is not written again, what comes back after the repair
    // comes from the relay's own evaluation.
    void sensorFailure_underATestTemperatureReportsItselfAndStartsOver()
    {
        QFETCH(int, model);
        QFETCH(int, sensor);
        auto relay = quietRelay(model);  // one minute = 1 s, TRD 2
        const Codes c = codesOf(model);
        const int on = (1 << sensor) | relay->model().relayBit;
        const int dta = relay->value(c.dta + sensor);
        QVERIFY(put(*relay, c.temp + sensor, dta));
        // Leaves the countdown at 1.5 of its 2 s. That share would make the trip come early after
        // the repair if it were kept.
        relay->step(1.5);
        QCOMPARE(relay->value(c.stAta), on);
        QCOMPARE(relay->value(c.stPreDes), on);
        QCOMPARE(relay->value(c.stFalha), 0);

        relay->setSensorFailed(sensor, true);
        QCOMPARE(relay->value(c.stFalha), on);
        for (int status : {c.stAta, c.stPreDes, c.stDta})
            QCOMPARE(relay->value(status), 0);
        QVERIFY(relay->testTemperatureActive(sensor));
        // More than twice the trip delay: a countdown that went on unseen behind the failure would
        // have tripped by now.
        relay->step(5);
        QCOMPARE(relay->value(c.stDta), 0);
        QCOMPARE(relay->value(c.stFalha), on);

        relay->setSensorFailed(sensor, false);
        QCOMPARE(relay->value(c.stFalha), 0);
        QCOMPARE(relay->value(c.stAta), on);
        QCOMPARE(relay->value(c.stPreDes), on);
        // After the repair 1.95 s are still too short and 2.05 s are enough. Had the 1.5 s from
        // before the failure counted, the trip would have come after 0.5 s.
        relay->step(1.95);
        QCOMPARE(relay->value(c.stDta), 0);
        relay->step(0.1);
        QCOMPARE(relay->value(c.stDta), on);
    }

    void disabledSensor_raisesNothingAndReportsNoFailure_data() { addModelRows(); }
    // Combines the two things that would normally raise something, a failed sensor and a
    // temperature above the setpoints, on a sensor whose enable bit is off. Every status must stay
    // 0 until the sensor is enabled again.
    void disabledSensor_raisesNothingAndReportsNoFailure()
    {
        QFETCH(int, model);
        QFETCH(int, sensor);
        auto relay = quietRelay(model);
        const Codes c = codesOf(model);
        const int full = relay->model().fullMask;
        // Clears the one enable bit and leaves the others set, so the rest of the relay goes on
        // working as usual.
        QVERIFY(put(*relay, c.stSen, full & ~(1 << sensor)));
        relay->setSensorFailed(sensor, true);
        // 3000 lies above the highest trip setpoint used here, 2500 on the TK9, so it is high
        // enough for each model.
        QVERIFY(put(*relay, c.temp + sensor, 3000));
        relay->step(600);
        for (int status : {c.stAta, c.stPreDes, c.stDta, c.stFalha})
            QCOMPARE(relay->value(status), 0);
        if (model == EQ_TK4)
            QCOMPARE(relay->value(Read_TK4_ST_TAR), 0);
        // Both groups are joined with OR, so a bit in either makes the result differ from 0.
        if (model == EQ_TK9)
            QCOMPARE(relay->value(Read_TK9_ST_TAR1) | relay->value(Read_TK9_ST_TAR2), 0);

        // Enabled again, the failed sensor reports its failure, still nothing else.
        QVERIFY(put(*relay, c.stSen, full));
        // The temperature of 3000 is still in force but raises no alarm: a failed sensor reports
        // its failure and its reading is not evaluated.
        QCOMPARE(relay->value(c.stFalha), (1 << sensor) | relay->model().relayBit);
        QCOMPARE(relay->value(c.stAta), 0);
        relay->setSensorFailed(sensor, false);
        QCOMPARE(relay->value(c.stFalha), 0);
        // With the failure gone the alarm appears at once, which shows that the test temperature
        // written while the sensor was disabled had been kept.
        QCOMPARE(relay->value(c.stAta), (1 << sensor) | relay->model().relayBit);
    }

    // ---- request handling ----

    void crc_matchesTheModbusCheckValue()
    {
        const Bytes frame = rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
        // The function returns the checksum as a number. On the line its low byte goes first, so
        // this frame would end in 84 0A.
        QCOMPARE(modbusCrc16(frame.data(), frame.size()), std::uint16_t(0x0A84));
        const char check[] = "123456789";
        // 0x4B37 is the published check value of the Modbus CRC for these nine digits. The length
        // 9 leaves out the terminating zero of the string.
        QCOMPARE(modbusCrc16(reinterpret_cast<const std::uint8_t *>(check), 9), std::uint16_t(0x4B37));
    }

    void rtuRequestLength_framesByFunctionCode_data()
    {
        // A positive length is that of the whole request with its two checksum bytes, 0 means that
        // more bytes are needed to tell, and -1 that the function code gives no way to frame it.
        // The heads are given with explicit lengths because they contain zero bytes.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("length");
        QTest::newRow("one byte") << QByteArray("\x03", 1) << 0;
        QTest::newRow("read") << QByteArray("\x03\x03", 2) << 8;
        QTest::newRow("write single") << QByteArray("\x03\x06", 2) << 8;
        QTest::newRow("write multiple, count unknown") << QByteArray("\x03\x10\x00\x01\x00", 5) << 0;
        // The seventh byte tells how much data follows: 7 bytes of head, 4 of data and 2 of
        // checksum make 13. The row above ends before that byte, so its length cannot be known
        // yet.
        QTest::newRow("write multiple of 2") << QByteArray("\x03\x10\x00\x01\x00\x02\x04", 7) << 13;
        QTest::newRow("diagnostics") << QByteArray("\x03\x08", 2) << 8;
        QTest::newRow("unknown function") << QByteArray("\x03\x41", 2) << -1;
    }
    void rtuRequestLength_framesByFunctionCode()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, length);
        QCOMPARE(rtuRequestLength(reinterpret_cast<const std::uint8_t *>(head.constData()),
                                  static_cast<std::size_t>(head.size())), length);
    }

    void rtuAnswers_data()
    {
        // Requests and answers leave out the checksum, which is added when a frame goes on the
        // line. A refusal has the top bit of the function code set and one exception byte after
        // it: 0x03 becomes 0x83.
        QTest::addColumn<QByteArray>("request");  // slave + PDU
        QTest::addColumn<QByteArray>("answer");   // empty: no answer
        // Three registers of 1400, which is 0x0578, after a byte count of 6.
        QTest::newRow("TK3 read ATA_S1..S3")
            << QByteArray("\x03\x03\x00\x01\x00\x03", 6)
            << QByteArray("\x03\x03\x06\x05\x78\x05\x78\x05\x78", 9);
        QTest::newRow("TK9 read TEMP_S1")
            << QByteArray("\x07\x03\x00\x64\x00\x01", 6) << QByteArray("\x07\x03\x02\x04\xBB", 5);
        // The read starts at register 3, which exists, and runs into register 4, which the TK3
        // lacks. One missing register makes the whole read an illegal address, with no partial
        // answer.
        QTest::newRow("TK3 gap between ATA_S3 and HDA")
            << QByteArray("\x03\x03\x00\x03\x00\x02", 6) << QByteArray("\x03\x83\x02", 3);
        QTest::newRow("TK4 write status") << QByteArray("\x05\x06\x00\x2D\x00\x01", 6)
                                          << QByteArray("\x05\x86\x02", 3);
        QTest::newRow("TK4 write HDA") << QByteArray("\x05\x06\x00\x09\x00\x32", 6)
                                       << QByteArray("\x05\x06\x00\x09\x00\x32", 6);
        // A count of 0 is answered as an illegal value (3), not as an illegal address (2),
        // although register 1 exists.
        QTest::newRow("read 0 registers") << QByteArray("\x05\x03\x00\x01\x00\x00", 6)
                                          << QByteArray("\x05\x83\x03", 3);
        QTest::newRow("input registers") << QByteArray("\x05\x04\x00\x01\x00\x01", 6)
                                         << QByteArray("\x05\x84\x01", 3);
        QTest::newRow("other slave") << QByteArray("\x09\x03\x00\x01\x00\x01", 6) << QByteArray();
        QTest::newRow("silent TK4") << QByteArray("\x05\x03\x00\x01\x00\x01", 6) << QByteArray();
        QTest::newRow("TK9 register answering 65535")
            << QByteArray("\x07\x03\x00\x09\x00\x01", 6) << QByteArray("\x07\x03\x02\xFF\xFF", 5);
        // A request to address 0 is meant for the whole line, and nobody answers it, as more than
        // one relay would speak at once.
        QTest::newRow("broadcast write") << QByteArray("\x00\x06\x00\x09\x00\x32", 6) << QByteArray();
        QTest::newRow("TK3 echoes return query data")
            << QByteArray("\x03\x08\x00\x00\xA5\x37", 6) << QByteArray("\x03\x08\x00\x00\xA5\x37", 6);
        QTest::newRow("TK9 echoes return query data")
            << QByteArray("\x07\x08\x00\x00\x12\x34", 6) << QByteArray("\x07\x08\x00\x00\x12\x34", 6);
        QTest::newRow("other diagnostics sub-function")
            << QByteArray("\x05\x08\x00\x01\x00\x00", 6) << QByteArray("\x05\x88\x01", 3);
        // The sub-function takes two bytes and just one is there, so this is an illegal value (3),
        // whereas an unsupported sub-function in the row above is an illegal function (1).
        QTest::newRow("diagnostics without a sub-function")
            << QByteArray("\x05\x08\x00", 3) << QByteArray("\x05\x88\x03", 3);
        QTest::newRow("diagnostics to nobody") << QByteArray("\x09\x08\x00\x00\xA5\x37", 6) << QByteArray();
        QTest::newRow("diagnostics broadcast") << QByteArray("\x00\x08\x00\x00\xA5\x37", 6) << QByteArray();
    }
    void rtuAnswers()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        SimBus bus;
        bus.addRelay(relayTK3(), 3).setDrift(false);
        bus.addRelay(relayTK9(), 7).setDrift(false);
        bus.addRelay(relayTK4(), 5).setDrift(false);
        // The row's name switches the fault: the text must match the row "silent TK4" exactly. The
        // other TK4 rows need the relay to answer.
        bus.setSilent(EQ_TK4, QByteArray(QTest::currentDataTag()) == "silent TK4");
        bus.setAnswersFfff(EQ_TK9, Address_TK9_HDA);
        const std::vector<Bytes> out = bus.answerRtu(bytesOf(request));
        // The count is checked apart from the bytes, because joined() would hide an answer that
        // had been split in two.
        QCOMPARE(int(out.size()), answer.isEmpty() ? 0 : 1);
        QCOMPARE(joined(out), answer);
    }

    void twin_answersRightBehindTheFirstRelay_data()
    {
        // The twin stands for a second relay on the same address. Its register values are 7 higher
        // than those of the first, counted modulo 65536, while refusals and echoes are the same
        // because they carry no register value.
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QByteArray>("request");  // slave + PDU
        QTest::addColumn<QByteArray>("first");    // empty: nobody answers
        QTest::addColumn<QByteArray>("twin");     // empty: the first relay answers alone
        const QStringList twin{"twin TK3 on"};
        QTest::newRow("read, 7 higher") << twin << QByteArray("\x03\x03\x00\x09\x00\x01", 6)
                                        << QByteArray("\x03\x03\x02\x00\x64", 5)
                                        << QByteArray("\x03\x03\x02\x00\x6B", 5);
        QTest::newRow("read of three, each 7 higher")
            << twin << QByteArray("\x03\x03\x00\x01\x00\x03", 6)
            << QByteArray("\x03\x03\x06\x05\x78\x05\x78\x05\x78", 9)
            << QByteArray("\x03\x03\x06\x05\x7F\x05\x7F\x05\x7F", 9);
        // The first relay's reading is forced to 65535, and the twin adds 7 to what the first one
        // answered: 65542 - 65536 = 6.
        QTest::newRow("65535 read by the first, 6 by the twin")
            << QStringList{"twin TK3 on", "answer-ffff TK3:9 on"} << QByteArray("\x03\x03\x00\x09\x00\x01", 6)
            << QByteArray("\x03\x03\x02\xFF\xFF", 5) << QByteArray("\x03\x03\x02\x00\x06", 5);
        QTest::newRow("the same refusal") << twin << QByteArray("\x03\x03\x00\x03\x00\x02", 6)
                                          << QByteArray("\x03\x83\x02", 3) << QByteArray("\x03\x83\x02", 3);
        QTest::newRow("the same write echo") << twin << QByteArray("\x03\x06\x00\x09\x00\x32", 6)
                                             << QByteArray("\x03\x06\x00\x09\x00\x32", 6)
                                             << QByteArray("\x03\x06\x00\x09\x00\x32", 6);
        QTest::newRow("the same diagnostics echo") << twin << QByteArray("\x03\x08\x00\x00\xA5\x37", 6)
                                                   << QByteArray("\x03\x08\x00\x00\xA5\x37", 6)
                                                   << QByteArray("\x03\x08\x00\x00\xA5\x37", 6);
        QTest::newRow("another relay has none") << twin << QByteArray("\x05\x03\x00\x09\x00\x01", 6)
                                                << QByteArray("\x05\x03\x02\x00\x64", 5) << QByteArray();
        // The commands run in order, so ALL gives a twin to each relay and the second command
        // takes the TK3's away again.
        QTest::newRow("twin taken away") << QStringList{"twin ALL on", "twin TK3 off"}
                                         << QByteArray("\x03\x03\x00\x09\x00\x01", 6)
                                         << QByteArray("\x03\x03\x02\x00\x64", 5) << QByteArray();
        QTest::newRow("silent, both") << QStringList{"twin TK3 on", "silent TK3 on"}
                                      << QByteArray("\x03\x03\x00\x09\x00\x01", 6) << QByteArray() << QByteArray();
        QTest::newRow("no diagnostics, from either")
            << QStringList{"twin TK3 on", "no-diagnostics on"} << QByteArray("\x03\x08\x00\x00\xA5\x37", 6)
            << QByteArray() << QByteArray();
        QTest::newRow("broadcast, nobody") << QStringList{"twin ALL on"} << QByteArray("\x00\x06\x00\x09\x00\x32", 6)
                                           << QByteArray() << QByteArray();
    }
    void twin_answersRightBehindTheFirstRelay()
    {
        QFETCH(QStringList, commands);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, twin);
        SimBus bus;
        addThreeRelays(bus);
        LineFaults faults;
        // Each command must be accepted, or a row that expects no twin could pass because of a
        // command that was refused.
        for (const QString &command : commands)
            QCOMPARE(int(applyCommand(command.toStdString(), bus, faults).kind), int(CommandResult::Kind::Applied));
        std::vector<Bytes> expected;
        if (!first.isEmpty())
            expected.push_back(bytesOf(first));
        if (!twin.isEmpty())
            expected.push_back(bytesOf(twin));
        // The lists are compared frame by frame, so number, order and contents all count: the
        // first relay's answer has to come ahead of the twin's.
        QCOMPARE(bus.answerRtu(bytesOf(request)), expected);
    }

    void twin_seesEveryWriteAndNeverReads65535_data()
    {
        // The twin's reading is the written value plus 7, wrapped at 65536, with 65535 itself
        // replaced by 0. So 65528 gives 0, and 65530 gives 65537 - 65536 = 1.
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("twin");
        QTest::newRow("50") << 50 << 57;
        QTest::newRow("65527") << 65527 << 65534;
        QTest::newRow("65528, where 65535 would be") << 65528 << 0;
        QTest::newRow("65530, past the end") << 65530 << 1;
    }
    void twin_seesEveryWriteAndNeverReads65535()
    {
        QFETCH(int, written);
        QFETCH(int, twin);
        SimBus bus;
        addThreeRelays(bus);
        bus.setTwin(EQ_TK4, true);
        // Modbus sends the high byte of a register first, so the value is split here both for the
        // write and for the expected reading.
        const auto high = std::uint8_t(written >> 8);
        const auto low = std::uint8_t(written & 0xFF);
        // Only one write goes out, and the read that follows shows both relays following it.
        bus.answerRtu(rtu({5, 6, 0, Address_TK4_HDA, high, low}));
        const std::vector<Bytes> read = bus.answerRtu(rtu({5, 3, 0, Address_TK4_HDA, 0, 1}));
        QCOMPARE(read, (std::vector<Bytes>{rtu({5, 3, 2, high, low}), rtu({5, 3, 2, twin >> 8, twin & 0xFF})}));
    }

    // The gateway offers the relays' registers as one table of 100 entries, addressed by table
    // index and not by bus address. Requests and answers here are PDUs without the unit, which is
    // a separate argument.
    void gateway_mirrorsTheRegisterTableAndRoutesWrites()
    {
        SimBus bus;
        bus.addRelay(relayTK3(), 3).setDrift(false);
        bus.addRelay(relayTK9(), 7).setDrift(false);  // no TK4 on the line

        // With the TK4 left out of the bus the whole table can still be read; its entries are 0.
        // That differs from a relay that is present but silent, which is tried further down.
        const auto all = bus.answerGateway(1, rtu({0x03, 0x00, 0x00, 0x00, 100}));
        QVERIFY(all);
        QCOMPARE(int(all->size()), 2 + 200);
        // Skips the function code and the byte count, then joins two bytes, high byte first. Index
        // 0 is found at offsets 2 and 3.
        auto at = [&](int index) { return ((*all)[2 + 2 * index] << 8) | (*all)[3 + 2 * index]; };
        QCOMPARE(at(Read_TK3_ATA_S1), 1400);
        QCOMPARE(at(Read_TK3_FIRMWARE), RelayModelSim::FIRMWARE_VERSION);
        QCOMPARE(at(Read_TK4_ATA_S1), 0);
        QCOMPARE(at(Read_TK9_TEMP_S1), 1211);
        QCOMPARE(at(Read_TK9_ST_SEN), 511);

        // Index 62 is the TK9 trip setpoint of sensor 9, register 18.
        const auto echo = bus.answerGateway(1, rtu({0x06, 0x00, Read_TK9_DTA_S9, 0x09, 0x60}));
        QVERIFY(echo);
        QCOMPARE(bus.relayOfModel(EQ_TK9)->registerValue(Address_TK9_DTA_S9), 2400);
        // The neighbouring setpoint keeps its default, so the index was turned into the right
        // register and not one beside it.
        QCOMPARE(bus.relayOfModel(EQ_TK9)->registerValue(Address_TK9_DTA_S8), 2500);
        QVERIFY(bus.answerGateway(1, rtu({0x06, 0x00, Read_TK3_HDA, 0x00, 0x32})));
        QCOMPARE(bus.relayOfModel(EQ_TK3)->registerValue(Address_TK3_HDA), 50);

        // The read would cover indices 99 and 100, and the table ends at 99, so it is refused as a
        // whole.
        QCOMPARE(*bus.answerGateway(1, rtu({0x03, 0x00, 99, 0x00, 2})), rtu({0x83, 0x02}));
        QCOMPARE(*bus.answerGateway(1, rtu({0x06, 0x00, Read_TK3_ST_ATA, 0x00, 1})), rtu({0x86, 0x02}));
        // Reading a relay that is not on the line gives 0, but writing to it is refused with 0x0B,
        // the Modbus code for a target device that failed to respond. The write before it is
        // refused with 2, since the relay exists and the register is read-only.
        QCOMPARE(*bus.answerGateway(1, rtu({0x06, 0x00, Read_TK4_HDA, 0x00, 1})), rtu({0x86, 0x0B}));
        // A unit other than 1 gets 0x0A, gateway path unavailable, for reads and for diagnostics
        // alike.
        QCOMPARE(*bus.answerGateway(2, rtu({0x03, 0x00, 0x00, 0x00, 1})), rtu({0x83, 0x0A}));
        QCOMPARE(*bus.answerGateway(1, rtu({0x08, 0x00, 0x00, 0xA5, 0x37})), rtu({0x08, 0x00, 0x00, 0xA5, 0x37}));
        QCOMPARE(*bus.answerGateway(1, rtu({0x08, 0x00, 0x04, 0x00, 0x00})), rtu({0x88, 0x01}));
        QCOMPARE(*bus.answerGateway(2, rtu({0x08, 0x00, 0x00, 0xA5, 0x37})), rtu({0x88, 0x0A}));

        bus.setSilent(EQ_TK9, true);
        // One silent relay keeps the whole table read from being answered. The read of the first
        // 17 entries below is answered, as it does not need the TK9.
        QVERIFY(!bus.answerGateway(1, rtu({0x03, 0x00, 0x00, 0x00, 100})));
        QVERIFY(bus.answerGateway(1, rtu({0x03, 0x00, 0x00, 0x00, 17})));
        // The gateway itself still answers its diagnostics.
        QVERIFY(bus.answerGateway(1, rtu({0x08, 0x00, 0x00, 0xA5, 0x37})));
    }

    // A write of several registers is checked in full before anything is stored. If one register
    // cannot be written, the ones ahead of it must keep their values too.
    void writeMultiple_appliesAllOrNothing()
    {
        SimBus bus;
        bus.addRelay(relayTK4(), 5);
        // ATA_S1..S4 = 800, 810, 820, 830
        const auto ok = bus.answerRtu(rtu({5, 0x10, 0, 1, 0, 4, 8, 0x03, 0x20, 0x03, 0x2A, 0x03, 0x34, 0x03, 0x3E}));
        // The answer repeats the first register and the count, not the data.
        QCOMPARE(ok, std::vector<Bytes>{rtu({5, 0x10, 0, 1, 0, 4})});
        QCOMPARE(bus.relayOfModel(EQ_TK4)->registerValue(Address_TK4_ATA_S4), 830);
        // Registers 4..5: 5 is outside the map, so register 4 keeps its value.
        const auto refused = bus.answerRtu(rtu({5, 0x10, 0, 4, 0, 2, 4, 0, 1, 0, 1}));
        // A relay that stored the values one by one would have put 1 into register 4 before it
        // came to register 5. The next line shows that 830 is still there.
        QCOMPARE(refused, std::vector<Bytes>{rtu({5, 0x90, 0x02})});
        QCOMPARE(bus.relayOfModel(EQ_TK4)->registerValue(Address_TK4_ATA_S4), 830);
    }

    // ---- faults ----

    void writeException_refusesEveryWriteAndChangesNothing_data()
    {
        // The same request is sent twice, once refused and once accepted. written is the value the
        // register must have after the second time, so a row cannot pass with a request that would
        // have been refused anyway.
        QTest::addColumn<bool>("gateway");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("request");  // slave (unit) + PDU
        QTest::addColumn<QByteArray>("refusal");  // slave (unit) + PDU
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("written");
        QTest::newRow("RTU write single, target failed")
            << false << 11 << QByteArray("\x03\x06\x00\x09\x00\x32", 6) << QByteArray("\x03\x86\x0B", 3)
            << EQ_TK3 << Address_TK3_HDA << 50;
        QTest::newRow("RTU write multiple, device failure")
            << false << 4 << QByteArray("\x05\x10\x00\x09\x00\x01\x02\x00\x32", 9)
            << QByteArray("\x05\x90\x04", 3) << EQ_TK4 << Address_TK4_HDA << 50;
        // The index is a constant and cannot stand inside the string literal, so the request is
        // put together from pieces. The explicit lengths keep the zero bytes at the edges of the
        // pieces.
        QTest::newRow("gateway write single, target failed")
            << true << 11 << QByteArray("\x01\x06\x00", 3).append(char(Read_TK9_HDA)).append("\x00\x32", 2)
            << QByteArray("\x01\x86\x0B", 3) << EQ_TK9 << Address_TK9_HDA << 50;
        QTest::newRow("gateway write multiple, busy")
            << true << 6 << QByteArray("\x01\x10\x00", 3).append(char(Read_TK3_HDA)).append("\x00\x01\x02\x00\x32", 5)
            << QByteArray("\x01\x90\x06", 3) << EQ_TK3 << Address_TK3_HDA << 50;
        // Address 0 brings no answer, with or without the fault, so the register alone shows the
        // difference: unchanged at first, then 50 once the fault is off.
        QTest::newRow("RTU broadcast, nobody answers")
            << false << 11 << QByteArray("\x00\x06\x00\x09\x00\x32", 6) << QByteArray() << EQ_TK4
            << Address_TK4_HDA << 50;
    }
    void writeException_refusesEveryWriteAndChangesNothing()
    {
        QFETCH(bool, gateway);
        QFETCH(int, code);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, refusal);
        QFETCH(int, model);
        QFETCH(int, address);
        QFETCH(int, written);
        SimBus bus;
        addThreeRelays(bus);
        const int before = bus.relayOfModel(model)->registerValue(address);
        // Evens out the two ways in: the RTU bus takes the slave with the PDU, while the gateway
        // takes the unit apart and returns a bare PDU. The unit is put back in front, so both
        // kinds of row can be compared the same way. No answer becomes an empty array.
        auto send = [&]() -> QByteArray {
            if (!gateway)
                return joined(bus.answerRtu(bytesOf(request)));
            const auto pdu = bus.answerGateway(std::uint8_t(request[0]), bytesOf(request.mid(1)));
            return pdu ? request.left(1) + arrayOf(*pdu) : QByteArray();
        };

        bus.setWriteException(code);
        QCOMPARE(send(), refusal);
        QCOMPARE(bus.relayOfModel(model)->registerValue(address), before);
        // Reads still pass while writes are refused.
        QVERIFY(gateway ? bool(bus.answerGateway(1, rtu({0x03, 0, 0, 0, 100})))
                        : !bus.answerRtu(rtu({3, 0x03, 0, Address_TK3_HDA, 0, 1})).empty());

        // 0 is no exception code in use here but means that writes are accepted again.
        bus.setWriteException(0);
        send();
        QCOMPARE(bus.relayOfModel(model)->registerValue(address), written);
    }

    void rtuAnswerFrame_appliesTheLineFaults_data()
    {
        // A fault set to 0 is off. badCrcEvery counts answers: with 2, the second has a bad
        // checksum and the third a good one.
        QTest::addColumn<int>("wrongSlave");
        QTest::addColumn<int>("trailing");
        QTest::addColumn<int>("badCrcEvery");
        QTest::addColumn<int>("answerNumber");
        QTest::addColumn<QByteArray>("frame");  // what must start the line's bytes
        QTest::addColumn<int>("length");
        // Checksums worked out apart from this code, low byte first.
        const QByteArray good("\x03\x03\x02\x00\x64\xC0\x6F", 7);
        QTest::newRow("no fault") << 0 << 0 << 0 << 1 << good << 7;
        // The checksum is worked out over the changed address, so a master sees a valid frame from
        // the wrong relay and not a damaged one.
        QTest::newRow("wrong slave 9 with a valid checksum")
            << 9 << 0 << 0 << 1 << QByteArray("\x09\x03\x02\x00\x64\x58\x6E", 7) << 7;
        // The surplus bytes follow a complete and valid frame: 7 + 3 = 10. Their contents are not
        // checked, just their number.
        QTest::newRow("three trailing bytes") << 0 << 3 << 0 << 1 << good << 10;
        // Both checksum bytes are inverted, C0 6F into 3F 90, and the rest of the frame is left as
        // it is.
        QTest::newRow("bad checksum on the 2nd answer")
            << 0 << 0 << 2 << 2 << QByteArray("\x03\x03\x02\x00\x64\x3F\x90", 7) << 7;
        QTest::newRow("good checksum on the 3rd answer") << 0 << 0 << 2 << 3 << good << 7;
    }
    void rtuAnswerFrame_appliesTheLineFaults()
    {
        QFETCH(int, wrongSlave);
        QFETCH(int, trailing);
        QFETCH(int, badCrcEvery);
        QFETCH(int, answerNumber);
        QFETCH(QByteArray, frame);
        QFETCH(int, length);
        LineFaults faults;
        faults.wrongSlave = wrongSlave;
        faults.trailing = trailing;
        faults.badCrcEvery = badCrcEvery;
        const QByteArray out = arrayOf(rtuAnswerFrame(rtu({3, 3, 2, 0, 100}), faults, answerNumber));
        // Only the start is compared, as long as the expected frame, so the row with trailing
        // bytes can use the same check; the length is compared apart from it.
        QCOMPARE(out.left(frame.size()), frame);
        QCOMPARE(out.size(), length);
    }

    void mbapFrameLength_cutsTheStream_data()
    {
        // Results read as for rtuRequestLength(): 0 asks for more bytes and -1 means the stream
        // cannot be Modbus TCP. The length field counts the unit and the PDU, so the frame is that
        // number plus the 6 bytes before it: 6 + 6 = 12.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("length");
        QTest::newRow("header not complete") << QByteArray("\x00\x01\x00\x00\x00", 5) << 0;
        QTest::newRow("read request") << QByteArray("\x00\x01\x00\x00\x00\x06\x01", 7) << 12;
        // 254 is one unit byte and the largest PDU of 253 bytes, which makes a frame of 260. One
        // more, in the row "too long", is refused.
        QTest::newRow("largest PDU") << QByteArray("\x00\x01\x00\x00\x00\xFE", 6) << 260;
        QTest::newRow("unit without PDU") << QByteArray("\x00\x01\x00\x00\x00\x01", 6) << -1;
        QTest::newRow("too long") << QByteArray("\x00\x01\x00\x00\x00\xFF", 6) << -1;
        QTest::newRow("not Modbus") << QByteArray("\x00\x01\x00\x01\x00\x06", 6) << -1;
    }
    void mbapFrameLength_cutsTheStream()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, length);
        QCOMPARE(mbapFrameLength(reinterpret_cast<const std::uint8_t *>(head.constData()),
                                 static_cast<std::size_t>(head.size())), length);
    }

    void tcpAnswerFrame_keepsTheTransactionAndCarriesTheWrongUnit()
    {
        const Bytes header = rtu({0x12, 0x34, 0, 0, 0, 6, 1});
        LineFaults faults;
        // The length is worked out for the answer, 1 unit byte and 4 PDU bytes, and not copied
        // from the request, which said 6.
        QCOMPARE(tcpAnswerFrame(header.data(), rtu({3, 2, 0, 100}), faults),
                 rtu({0x12, 0x34, 0, 0, 0, 5, 1, 3, 2, 0, 100}));
        faults.wrongSlave = 9;
        // The changed unit is all that the fault touches; the transaction number stays, so a
        // master can still match the answer to its request.
        QCOMPARE(tcpAnswerFrame(header.data(), rtu({0x88, 1}), faults), rtu({0x12, 0x34, 0, 0, 0, 3, 9, 0x88, 1}));
    }

    // The queue is told the time with each call, so the test moves it on by hand from an arbitrary
    // starting point. Two answers with 300 ms of delay, asked for 100 ms apart, leave at 300 and
    // 400 ms.
    void answerQueue_answersInRequestOrderEachLate()
    {
        using namespace std::chrono;
        const AnswerQueue::Clock::time_point t0{};
        AnswerQueue queue;
        queue.push(t0, milliseconds(300), rtu({1}));
        queue.push(t0 + milliseconds(100), milliseconds(300), rtu({2}));
        QVERIFY(!queue.popDue(t0 + milliseconds(299)));
        QCOMPARE(*queue.nextDue(), t0 + milliseconds(300));
        QCOMPARE(queue.popDue(t0 + milliseconds(300))->frame, rtu({1}));
        QVERIFY(!queue.popDue(t0 + milliseconds(399)));
        QCOMPARE(queue.popDue(t0 + milliseconds(400))->frame, rtu({2}));
        QVERIFY(queue.empty());

        // The delay taken away: the next answer still waits for the one ahead.
        queue.push(t0, milliseconds(1000), rtu({3}));
        queue.push(t0 + milliseconds(10), milliseconds(0), rtu({4}));
        // The second answer has no delay of its own and would be due at 10 ms, but the one ahead
        // is held until 1000 ms. Both then leave at that moment, in the order of their requests.
        QVERIFY(!queue.popDue(t0 + milliseconds(10)));
        QCOMPARE(queue.popDue(t0 + milliseconds(1000))->frame, rtu({3}));
        QCOMPARE(queue.popDue(t0 + milliseconds(1000))->frame, rtu({4}));
    }

    // Modbus RTU: 3.5 characters of 11 bits, a fixed 1.75 ms above 19200
    // baud; a silence set in milliseconds holds at any baud.
    void rtuAnswerSilence_followsTheBaudOnlyWhenAuto_data()
    {
        // A character of 11 bits times 3.5 is 38.5 bits. At 9600 baud that takes 4010 µs and at
        // 19200 baud 2005 µs, with fractions cut off. expectedUs is therefore exact to the
        // microsecond.
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<int>("setUs");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("expectedUs");
        QTest::newRow("off") << false << 0 << 57600 << 0;
        QTest::newRow("set, 57600") << false << 1750 << 57600 << 1750;
        QTest::newRow("set, 9600") << false << 1750 << 9600 << 1750;
        QTest::newRow("auto, 9600") << true << 0 << 9600 << 4010;
        QTest::newRow("auto, 19200") << true << 0 << 19200 << 2005;
        QTest::newRow("auto, 38400") << true << 0 << 38400 << 1750;
        QTest::newRow("auto, 115200") << true << 0 << 115200 << 1750;
        QTest::newRow("auto wins over the set one") << true << 500 << 57600 << 1750;
    }
    void rtuAnswerSilence_followsTheBaudOnlyWhenAuto()
    {
        QFETCH(bool, automatic);
        QFETCH(int, setUs);
        QFETCH(int, baud);
        QFETCH(int, expectedUs);
        LineFaults faults;
        faults.answerSilenceAuto = automatic;
        faults.answerSilence = std::chrono::microseconds(setUs);
        QCOMPARE(int(rtuAnswerSilence(faults, baud).count()), expectedUs);
    }

    // The fourth argument of push() asks for a second sending of the same frame, that many
    // milliseconds after the first one left. Copies and answers wait independently, and whichever
    // is due earlier goes first.
    void answerQueue_copiesLeaveOnTheirOwnTime()
    {
        using namespace std::chrono;
        const AnswerQueue::Clock::time_point t0{};
        AnswerQueue queue;
        // Takes a frame out of the queue when one is due, even if it is not the expected one, so
        // the calls below have to follow the order of departure.
        auto leaves = [&](milliseconds at, const Bytes &frame, bool copy) {
            const auto leaving = queue.popDue(t0 + at);
            return leaving && leaving->frame == frame && leaving->copy == copy;
        };
        // The copy is timed from when its answer left, 100 ms late behind
        // the one ahead of it.
        queue.push(t0, milliseconds(100), rtu({1}));
        queue.push(t0, milliseconds(0), rtu({2}), 500);
        QVERIFY(leaves(milliseconds(100), rtu({1}), false));
        QVERIFY(leaves(milliseconds(100), rtu({2}), false));
        // The copy is due at 100 + 500 = 600 ms. Counted from when its answer was pushed or first
        // due it would have been 500 ms.
        QCOMPARE(*queue.nextDue(), t0 + milliseconds(600));
        // A later answer does not wait for the copy...
        queue.push(t0 + milliseconds(200), milliseconds(0), rtu({3}));
        QVERIFY(leaves(milliseconds(200), rtu({3}), false));
        // ...nor does the copy wait for a late answer.
        queue.push(t0 + milliseconds(300), milliseconds(5000), rtu({4}), 50);
        QVERIFY(!queue.popDue(t0 + milliseconds(599)));
        QVERIFY(leaves(milliseconds(600), rtu({2}), true));
        // The answer pushed at 300 ms with 5000 ms of delay is next; its copy is not planned until
        // it has left, and follows at 5300 + 50 = 5350 ms.
        QCOMPARE(*queue.nextDue(), t0 + milliseconds(5300));
        QVERIFY(leaves(milliseconds(5300), rtu({4}), false));
        QVERIFY(leaves(milliseconds(5350), rtu({4}), true));
        QVERIFY(queue.empty());

        // Both due: the earlier goes first, whichever it is.
        queue.push(t0, milliseconds(0), rtu({5}), 10);
        QVERIFY(leaves(milliseconds(0), rtu({5}), false));
        // The copy of the frame before is due at 10 ms and this answer at 20 ms. Asked at 30 ms,
        // both are ready and the copy goes first because its time is earlier.
        queue.push(t0, milliseconds(20), rtu({6}));
        QVERIFY(leaves(milliseconds(30), rtu({5}), true));
        QVERIFY(leaves(milliseconds(30), rtu({6}), false));
    }

    // A relay that refuses test temperatures answers illegal data value to
    // every write of one, alone or among others, and keeps the one in force;
    // its other writes and refusals are as usual.
    void refuseTest_testTemperatureWritesAnswerIllegalValue_data()
    {
        // value shows that a refused request changed nothing: a register that the request tried to
        // change still reads what it held before.
        QTest::addColumn<bool>("gateway");
        QTest::addColumn<QByteArray>("request");  // slave (unit) + PDU
        QTest::addColumn<QByteArray>("answer");   // slave (unit) + PDU
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("address");  // the register that shows what the request did
        QTest::addColumn<int>("value");    // and what it reads afterwards
        QTest::newRow("RTU test temperature")
            << false << QByteArray("\x03\x06\x00\x1D\x05\xDC", 6) << QByteArray("\x03\x86\x03", 3) << EQ_TK3
            << Address_TK3_TEMP_S1 << 1450;
        // Writing 0 counts as a test temperature too. The test in progress therefore cannot be
        // ended this way, and 1450 stays in force.
        QTest::newRow("RTU 0, which would end the test")
            << false << QByteArray("\x03\x06\x00\x1D\x00\x00", 6) << QByteArray("\x03\x86\x03", 3) << EQ_TK3
            << Address_TK3_TEMP_S1 << 1450;
        // The three registers are HDR, RESF and the temperature of sensor 1. HDR would have become
        // 30 but stays 50, since the refused temperature takes the whole request down with it.
        QTest::newRow("RTU HDR, RESF and a test temperature together")
            << false << QByteArray("\x05\x10\x00\x1B\x00\x03\x06\x00\x1E\x00\x01\x05\xDC", 13)
            << QByteArray("\x05\x90\x03", 3) << EQ_TK4 << Address_TK4_HDR << 50;
        QTest::newRow("RTU setpoint still written")
            << false << QByteArray("\x03\x06\x00\x09\x00\x32", 6) << QByteArray("\x03\x06\x00\x09\x00\x32", 6)
            << EQ_TK3 << Address_TK3_HDA << 50;
        // A read-only register is still refused as an illegal address (2), not as an illegal
        // value. The alarm bits it shows come from the test at 1450, above the setpoint of 1400.
        QTest::newRow("RTU status register, illegal address as ever")
            << false << QByteArray("\x03\x06\x00\x2D\x00\x00", 6) << QByteArray("\x03\x86\x02", 3) << EQ_TK3
            << Address_TK3_ST_ATA << (BIT_0 | BIT_8);
        QTest::newRow("gateway test temperature")
            << true << QByteArray("\x01\x06\x00", 3).append(char(Read_TK9_TEMP_S1)).append("\x09\x92", 2)
            << QByteArray("\x01\x86\x03", 3) << EQ_TK9 << Address_TK9_TEMP_S1 << 2450;
        QTest::newRow("gateway HDR, RESF and a test temperature together")
            << true
            << QByteArray("\x01\x10\x00", 3).append(char(Read_TK4_HDR)).append("\x00\x03\x06\x00\x1E\x00\x01\x05\xDC", 10)
            << QByteArray("\x01\x90\x03", 3) << EQ_TK4 << Address_TK4_HDR << 50;
    }
    void refuseTest_testTemperatureWritesAnswerIllegalValue()
    {
        QFETCH(bool, gateway);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QFETCH(int, model);
        QFETCH(int, address);
        QFETCH(int, value);
        SimBus bus;
        addThreeRelays(bus);
        // A test in progress when the fault comes.
        QVERIFY(put(*bus.relayOfModel(EQ_TK3), Read_TK3_TEMP_S1, 1450));
        QVERIFY(put(*bus.relayOfModel(EQ_TK9), Read_TK9_TEMP_S1, 2450));
        LineFaults faults;
        QCOMPARE(int(applyCommand("refuse-test ALL on", bus, faults).kind), int(CommandResult::Kind::Applied));

        QByteArray out;
        if (gateway) {
            const auto pdu = bus.answerGateway(std::uint8_t(request[0]), bytesOf(request.mid(1)));
            out = pdu ? request.left(1) + arrayOf(*pdu) : QByteArray();
        } else {
            out = joined(bus.answerRtu(bytesOf(request)));
        }
        // Compared as spaced hex text, so a failure prints readable bytes.
        QCOMPARE(out.toHex(' '), answer.toHex(' '));
        QCOMPARE(bus.relayOfModel(model)->registerValue(address), value);
        QVERIFY(bus.relayOfModel(EQ_TK3)->testTemperatureActive(0));
    }

    // The relay's own measurement, moved as a transformer would move it:
    // read as is (the TK9 adds its offset), overridden by a test temperature
    // in force, and back once the test temperature ends.
    void measure_movesTheSensorsOwnReading()
    {
        SimBus bus;
        addThreeRelays(bus);
        LineFaults faults;
        RelayModelSim &tk9 = *bus.relayOfModel(EQ_TK9);
        tk9.setDrift(false);
        const int other = tk9.registerValue(Address_TK9_TEMP_S1 + 1);
        QCOMPARE(int(applyCommand("measure TK9:1 -125", bus, faults).kind), int(CommandResult::Kind::Applied));
        QCOMPARE(tk9.registerValue(Address_TK9_TEMP_S1), 1000 - 125);
        QCOMPARE(tk9.registerValue(Address_TK9_TEMP_S1 + 1), other);  // the other sensors keep theirs
        QVERIFY(tk9.writeRegister(Address_TK9_TEMP_S1, 1000 + 1600));
        tk9.step(0.1);
        QCOMPARE(tk9.registerValue(Address_TK9_TEMP_S1), 1000 + 1600);
        QVERIFY(tk9.writeRegister(Address_TK9_TEMP_S1, 0));
        tk9.step(0.1);
        // The reading goes back to the moved value and not to the default, so a test temperature
        // hides the measurement without replacing it.
        QCOMPARE(tk9.registerValue(Address_TK9_TEMP_S1), 1000 - 125);
        // Covers a sensor number the relay does not have, a value just past the upper limit, a
        // missing sensor, a missing value, a sign without digits, and ALL, which this command does
        // not take.
        for (const char *bad : {"measure TK9:10 100", "measure TK3:4 100", "measure TK4:1 2501", "measure TK4 100",
                                "measure ALL:1 100", "measure TK4:1", "measure TK4:1 -"})
            QVERIFY2(applyCommand(bad, bus, faults).kind == CommandResult::Kind::Error, bad);
    }

    // The version is set for one relay and read by both routes, from the relay on the line and
    // from the gateway's table. 1280 is 0x0500; the TK4 keeps 1536, which is 0x0600.
    void firmware_readsTheValueSetOnTheLineAndBehindTheGateway()
    {
        SimBus bus;
        addThreeRelays(bus);
        LineFaults faults;
        QCOMPARE(int(applyCommand("firmware TK3 1280", bus, faults).kind), int(CommandResult::Kind::Applied));
        QCOMPARE(bus.answerRtu(rtu({3, 3, 0, Address_TK3_FIRMWARE, 0, 1})), std::vector<Bytes>{rtu({3, 3, 2, 0x05, 0x00})});
        QCOMPARE(bus.answerRtu(rtu({5, 3, 0, Address_TK4_FIRMWARE, 0, 1})), std::vector<Bytes>{rtu({5, 3, 2, 0x06, 0x00})});
        const auto table = bus.answerGateway(1, rtu({0x03, 0x00, 0x00, 0x00, 100}));
        QVERIFY(table);
        auto at = [&](int index) { return ((*table)[2 + 2 * index] << 8) | (*table)[3 + 2 * index]; };
        QCOMPARE(at(Read_TK3_FIRMWARE), 1280);
        QCOMPARE(at(Read_TK4_FIRMWARE), RelayModelSim::FIRMWARE_VERSION);
        // Still read-only for the master.
        QCOMPARE(bus.answerRtu(rtu({3, 6, 0, Address_TK3_FIRMWARE, 0x06, 0x00})), std::vector<Bytes>{rtu({3, 0x86, 2})});
        // The TK9 answers its failure status at 125, whatever is asked for.
        QVERIFY(!bus.relayOfModel(EQ_TK9)->setFirmwareVersion(1280));
        QCOMPARE(bus.relayOfModel(EQ_TK9)->registerValue(Address_TK9_FIRMWARE), 0);
    }

    void commands_switchFaultsAndRefuseWhatTheyCannotDo_data()
    {
        // Each row gives a command, how it must be judged, and a part of the status line that must
        // be there afterwards. For refused commands that part shows that the fault kept its
        // earlier state.
        QTest::addColumn<QString>("before");  // applied first
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("status");  // a part of the status line afterwards
        using K = CommandResult::Kind;
        // Keeps the rows short and turns the kind into an int, the type of its column. The status
        // parts mostly end in a comma, so "delay 25," would not be found in a line that says
        // "delay 250,".
        auto row = [](const char *name, const char *before, const char *command, K kind, const char *status) {
            QTest::newRow(name) << QString(before) << QString(command) << int(kind) << QString(status);
        };
        row("delay", "", "delay 250", K::Applied, "delay 250,");
        row("delay off", "delay 300", "delay 0", K::Applied, "delay 0,");
        row("upper case, spaces around", "", "  DELAY   250 ", K::Applied, "delay 250,");
        row("delay too long", "", "delay 60001", K::Error, "delay 0,");
        row("delay negative", "", "delay -1", K::Error, "delay 0,");
        row("delay in hex", "", "delay 0x10", K::Error, "delay 0,");
        row("delay without a value", "", "delay", K::Error, "delay 0,");
        row("delay with two values", "", "delay 1 2", K::Error, "delay 0,");
        row("wrong slave", "", "wrong-slave 9", K::Applied, "wrong-slave 9,");
        row("trailing", "", "trailing 3", K::Applied, "trailing 3,");
        row("write exception", "", "write-exception 11", K::Applied, "write-exception 11,");
        row("write exception beyond a byte", "", "write-exception 256", K::Error, "write-exception 0,");
        row("close after", "", "close-after 2", K::Applied, "close-after 2,");
        row("bad crc", "", "bad-crc 5", K::Applied, "bad-crc 5,");
        row("twice", "", "twice 50", K::Applied, "twice 50,");
        row("twice off", "twice 50", "twice 0", K::Applied, "twice 0,");
        row("twice later than a minute", "", "twice 60001", K::Error, "twice 0,");
        row("silent one", "", "silent tk4 on", K::Applied, "silent TK4,");
        row("silent all", "", "silent ALL on", K::Applied, "silent TK3 TK4 TK9,");
        row("one of all back", "silent ALL on", "silent TK3 off", K::Applied, "silent TK4 TK9,");
        row("silent without on or off", "", "silent TK4", K::Error, "silent none,");
        row("silent unknown model", "", "silent TK5 on", K::Error, "silent none,");
        row("sensor failure", "", "fail TK9:7 on", K::Applied, "fail TK9:7,");
        row("sensor repaired", "fail TK9:7 on", "fail TK9:7 off", K::Applied, "fail none,");
        row("TK3 has no sensor 4", "", "fail TK3:4 on", K::Error, "fail none,");
        row("failure of all", "", "fail ALL:1 on", K::Error, "fail none,");
        row("alarm broken", "", "no-alarm TK4:3 on", K::Applied, "no-alarm TK4:3,");
        row("alarm mended", "no-alarm TK4:3 on", "no-alarm TK4:3 off", K::Applied, "no-alarm none,");
        row("TK3 has no sensor 4 to break", "", "no-alarm TK3:4 on", K::Error, "no-alarm none,");
        row("ventilation broken", "", "no-vent TK9:2 on", K::Applied, "no-vent TK9:2,");
        row("TK3 has no ventilation", "", "no-vent TK3:1 on", K::Error, "no-vent none,");
        row("trip late", "", "trip-late TK3:50", K::Applied, "trip-late TK3:50,");
        row("trip late everywhere", "", "trip-late ALL:20", K::Applied, "trip-late TK3:20 TK4:20 TK9:20,");
        row("trip on time again", "trip-late TK3:50", "trip-late TK3:0", K::Applied, "trip-late none,");
        row("trip late without percent", "", "trip-late TK3", K::Error, "trip-late none,");
        row("trip late beyond 1000 %", "", "trip-late TK3:1001", K::Error, "trip-late none,");
        // Late and early are two names for one setting with opposite signs, so the part covers
        // both entries. Giving one of them takes the other away for the relay named, as the rows
        // below show.
        row("trip early", "", "trip-early TK4:50", K::Applied, "trip-late none, trip-early TK4:50,");
        row("trip early replaces late", "trip-late TK4:50", "trip-early TK4:30", K::Applied,
            "trip-late none, trip-early TK4:30,");
        // Only the TK9 changes from early to late; the other two keep the early trip they got from
        // ALL.
        row("trip late replaces early", "trip-early ALL:30", "trip-late TK9:10", K::Applied,
            "trip-late TK9:10, trip-early TK3:30 TK4:30,");
        row("trip early at once", "", "trip-early TK9:100", K::Applied, "trip-early TK9:100,");
        row("trip early beyond at once", "", "trip-early TK9:101", K::Error, "trip-early none,");
        // 0 under either name means on time, so it also ends a fault that was set under the other
        // name.
        row("trip early taken away by trip late 0", "trip-early TK3:50", "trip-late TK3:0", K::Applied,
            "trip-late none, trip-early none,");
        row("trip early of an unknown model", "", "trip-early TK5:10", K::Error, "trip-early none,");
        row("trip early without model", "", "trip-early 50", K::Error, "trip-early none,");
        row("trip instant", "", "trip-instant tk9 on", K::Applied, "trip-instant TK9,");
        row("trip instant everywhere", "", "trip-instant ALL on", K::Applied, "trip-instant TK3 TK4 TK9,");
        row("trip instant for one no more", "trip-instant ALL on", "trip-instant TK4 off", K::Applied,
            "trip-instant TK3 TK9,");
        row("trip instant without on or off", "", "trip-instant TK3", K::Error, "trip-instant none,");
        row("trip instant of a sensor", "", "trip-instant TK3:1 on", K::Error, "trip-instant none,");
        row("pickup early", "", "pickup-early TK4:50", K::Applied, "pickup-early TK4:50, pickup-late none,");
        row("pickup early everywhere", "", "pickup-early ALL:5", K::Applied, "pickup-early TK3:5 TK4:5 TK9:5,");
        row("pickup late replaces early", "pickup-early TK9:50", "pickup-late TK9:20", K::Applied,
            "pickup-early none, pickup-late TK9:20,");
        row("pickup on the setpoint again", "pickup-late TK3:20", "pickup-early TK3:0", K::Applied,
            "pickup-early none, pickup-late none,");
        row("pickup early beyond 100.0 degC", "", "pickup-early TK3:1001", K::Error, "pickup-early none,");
        row("pickup early in degrees", "", "pickup-early TK3:5.0", K::Error, "pickup-early none,");
        row("pickup early negative", "", "pickup-early TK3:-5", K::Error, "pickup-early none,");
        row("pickup late of one sensor", "", "pickup-late TK3:1 on", K::Error, "pickup-late none,");
        row("reset late", "", "reset-late TK3:50", K::Applied, "reset-late TK3:50, reset-early none,");
        row("reset early replaces late", "reset-late ALL:50", "reset-early TK4:30", K::Applied,
            "reset-late TK3:50 TK9:50, reset-early TK4:30,");
        row("reset where the hysteresis says again", "reset-early TK4:30", "reset-early TK4:0", K::Applied,
            "reset-late none, reset-early none,");
        row("reset late of an unknown model", "", "reset-late TK1:10", K::Error, "reset-late none,");
        row("refuse test", "", "refuse-test TK4 on", K::Applied, "refuse-test TK4,");
        row("refuse test everywhere", "", "refuse-test all on", K::Applied, "refuse-test TK3 TK4 TK9,");
        row("accept tests again", "refuse-test ALL on", "refuse-test TK9 off", K::Applied, "refuse-test TK3 TK4,");
        row("refuse test without on or off", "", "refuse-test TK4", K::Error, "refuse-test none,");
        row("firmware", "", "firmware TK3 1280", K::Applied, "firmware TK3:1280,");
        row("firmware 0", "", "firmware tk4 0", K::Applied, "firmware TK4:0,");
        row("firmware 65535", "", "firmware TK4 65535", K::Applied, "firmware TK4:65535,");
        // The usual version counts as no fault, so setting it by hand makes the entry disappear
        // from the status.
        row("firmware 1536 again", "firmware TK3 1280", "firmware TK3 1536", K::Applied, "firmware none,");
        row("firmware of the TK9", "", "firmware TK9 1280", K::Error, "firmware none,");
        row("firmware of all", "", "firmware ALL 1280", K::Error, "firmware none,");
        row("firmware beyond 16 bits", "", "firmware TK3 65536", K::Error, "firmware none,");
        row("firmware without a value", "", "firmware TK3", K::Error, "firmware none,");
        row("firmware in the MODEL:NUMBER style", "", "firmware TK3:1280", K::Error, "firmware none,");
        row("answer 65535", "", "answer-ffff TK3:29 on", K::Applied, "answer-ffff TK3:29,");
        row("answer 65535 no more", "answer-ffff TK3:29 on", "answer-ffff TK3:29 off", K::Applied,
            "answer-ffff none,");
        row("diagnostics ignored", "", "no-diagnostics ON", K::Applied, "no-diagnostics on,");
        row("diagnostics answered again", "no-diagnostics on", "no-diagnostics off", K::Applied,
            "no-diagnostics off,");
        row("no-diagnostics without on or off", "", "no-diagnostics", K::Error, "no-diagnostics off,");
        row("no-diagnostics for one relay", "", "no-diagnostics TK3 on", K::Error, "no-diagnostics off,");
        row("twin", "", "twin tk3 on", K::Applied, "twin TK3,");
        row("twin everywhere", "", "twin ALL on", K::Applied, "twin TK3 TK4 TK9,");
        row("twin gone", "twin ALL on", "twin TK9 off", K::Applied, "twin TK3 TK4,");
        row("twin without on or off", "", "twin TK3", K::Error, "twin none,");
        row("twin of an unknown model", "", "twin TK5 on", K::Error, "twin none,");
        row("echo", "", "echo on", K::Applied, "echo on,");
        row("echo off", "echo on", "echo OFF", K::Applied, "echo off,");
        row("echo for one relay", "", "echo TK3 on", K::Error, "echo off,");
        row("answer silence", "", "answer-silence 1.75", K::Applied, "answer-silence 1.75,");
        // The value is given in milliseconds with up to three decimals and kept in microseconds,
        // so 0.005 is 5 µs. A fourth decimal, as in 1.7501, is refused and not rounded.
        row("answer silence to the microsecond", "", "answer-silence 0.005", K::Applied, "answer-silence 0.005,");
        row("answer silence, whole ms", "", "answer-silence 4", K::Applied, "answer-silence 4,");
        row("answer silence of the line's baud", "", "answer-silence AUTO", K::Applied, "answer-silence auto,");
        row("answer silence set after auto", "answer-silence auto", "answer-silence 2.5", K::Applied,
            "answer-silence 2.5,");
        row("answer silence off", "answer-silence 1.75", "answer-silence off", K::Applied, "answer-silence off,");
        row("answer silence 0", "answer-silence auto", "answer-silence 0", K::Applied, "answer-silence off,");
        row("answer silence finer than a microsecond", "", "answer-silence 1.7501", K::Error,
            "answer-silence off,");
        row("answer silence negative", "", "answer-silence -1", K::Error, "answer-silence off,");
        row("answer silence beyond a second", "", "answer-silence 1000.5", K::Error, "answer-silence off,");
        row("answer silence as an exponent", "", "answer-silence 1e1", K::Error, "answer-silence off,");
        row("answer silence without digits after the point", "", "answer-silence 1.", K::Error,
            "answer-silence off,");
        row("answer silence without a value", "", "answer-silence", K::Error, "answer-silence off,");
        // This and "back" change nothing in the bus or the faults; they are handed to the caller
        // as a kind of their own. The status still says "line up" because the test passes that
        // state in itself.
        row("vanish", "", "vanish", K::Vanish, "line up");
        row("back", "", "back", K::Back, "line up");
        // With no fault set, this row fixes the wording and order of the whole status line, which
        // the other rows look at in parts.
        row("status", "", "status", K::Status, "delay 0, wrong-slave 0, trailing 0, write-exception 0, "
                                               "close-after 0, bad-crc 0, twice 0, silent none, fail none, "
                                               "no-alarm none, no-vent none, trip-late none, "
                                               "trip-early none, pickup-early none, pickup-late none, "
                                               "reset-late none, reset-early none, trip-instant none, "
                                               "refuse-test none, firmware none, answer-ffff none, twin none, no-diagnostics off, echo off, "
                                               "answer-silence off, line up");
        row("status with a word after it", "", "status now", K::Error, "line up");
        // Blank lines and comments are neither applied nor an error, so a script of commands may
        // contain them.
        row("empty line", "", "   ", K::Blank, "delay 0,");
        row("comment", "", "# pull the TK4 out", K::Blank, "silent none,");
        row("unknown", "", "explode", K::Error, "delay 0,");
    }
    void commands_switchFaultsAndRefuseWhatTheyCannotDo()
    {
        QFETCH(QString, before);
        QFETCH(QString, command);
        QFETCH(int, kind);
        QFETCH(QString, status);
        SimBus bus;
        addThreeRelays(bus);
        LineFaults faults;
        if (!before.isEmpty())
            QCOMPARE(int(applyCommand(before.toStdString(), bus, faults).kind), int(CommandResult::Kind::Applied));
        const CommandResult r = applyCommand(command.toStdString(), bus, faults);
        QCOMPARE(int(r.kind), kind);
        // An error text has to come with each refused command and with no other kind of result.
        QCOMPARE(r.error.empty(), kind != int(CommandResult::Kind::Error));
        // The last argument says that the line is up; it is given by the caller because neither
        // the bus nor the faults hold it.
        const QString line = QString::fromStdString(faultStatus(bus, faults, true));
        QVERIFY2(line.contains(status), qPrintable(line));
    }

    void commands_rtuLineFaultsAreRefusedBehindTheGateway_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("status");  // a part of the status line afterwards
        QTest::newRow("twin") << "twin TK3 on" << true << "twin none,";
        QTest::newRow("echo") << "echo on" << true << "echo off,";
        // The refusal comes before the argument is looked at, so even "maybe" gets the message
        // about the gateway and not one about on or off.
        QTest::newRow("echo, even a bad command") << "echo maybe" << true << "echo off,";
        QTest::newRow("answer silence") << "answer-silence 1.75" << true << "answer-silence off,";
        QTest::newRow("twice, which the gateway does too") << "twice 50" << false << "twice 50,";
        QTest::newRow("no diagnostics, the gateway's too")
            << "no-diagnostics on" << false << "no-diagnostics on,";
    }
    void commands_rtuLineFaultsAreRefusedBehindTheGateway()
    {
        QFETCH(QString, command);
        QFETCH(bool, refused);
        QFETCH(QString, status);
        SimBus bus;
        addThreeRelays(bus);
        LineFaults faults;
        // The line kind is given here alone; the other tests leave it out and get the commands as
        // they apply to the RTU line.
        const CommandResult r = applyCommand(command.toStdString(), bus, faults, LineKind::Tcp);
        QCOMPARE(r.kind == CommandResult::Kind::Error, refused);
        if (refused)
            QCOMPARE(QString::fromStdString(r.error), command.section(' ', 0, 0)
                         + " applies to the RTU line only, not to the gateway (--tcp)");
        const QString line = QString::fromStdString(faultStatus(bus, faults, true));
        QVERIFY2(line.contains(status), qPrintable(line));
    }

    // Runs the way from a command's text to the answers on the line. The faults pile up on one
    // bus, so each check uses a relay and a kind of request that the faults before it leave
    // untouched.
    void commands_reachTheRelays()
    {
        SimBus bus;
        addThreeRelays(bus);
        LineFaults faults;
        applyCommand("silent TK9 on", bus, faults);
        QVERIFY(bus.answerRtu(rtu({7, 3, 0, Address_TK9_HDA, 0, 1})).empty());
        applyCommand("fail TK4:2 on", bus, faults);
        // Sensor 2 in the command is number 1 for the relay, which counts from 0.
        QVERIFY(bus.relayOfModel(EQ_TK4)->sensorFailed(1));
        applyCommand("answer-ffff TK3:9 on", bus, faults);
        QCOMPARE(bus.answerRtu(rtu({3, 3, 0, Address_TK3_HDA, 0, 1})), std::vector<Bytes>{rtu({3, 3, 2, 0xFF, 0xFF})});
        applyCommand("write-exception 11", bus, faults);
        QCOMPARE(bus.answerRtu(rtu({5, 6, 0, Address_TK4_HDA, 0, 1})), std::vector<Bytes>{rtu({5, 0x86, 0x0B})});
        applyCommand("no-diagnostics on", bus, faults);
        QVERIFY(bus.answerRtu(rtu({3, 8, 0, 0, 0xA5, 0x37})).empty());
        QVERIFY(!bus.answerGateway(1, rtu({8, 0, 0, 0xA5, 0x37})));
        // Reads go on while diagnostics are ignored. The request asks for the first entry alone,
        // because the TK9 is still silent and a read of the whole table would get no answer.
        QVERIFY(bus.answerGateway(1, rtu({3, 0, 0, 0, 1})));
    }
};

// Runs the slots under a QCoreApplication, so the test needs no display. The moc output has to be
// included after it because the Q_OBJECT class is declared in a .cpp and not in a header.
QTEST_GUILESS_MAIN(TestRelaySimBehaviour)
#include "tst_relay_sim_behaviour.moc"
