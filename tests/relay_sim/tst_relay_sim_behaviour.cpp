// The simulated relays' protective behaviour and request handling, driven in
// virtual time without any I/O.

#include <QtTest>

#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"
#include "RelayModelSim.h"
#include "SimBus.h"

namespace {

// Register-table indices of the registers one test row works with.
struct Codes {
    int temp, ata, hda, dta, trd, stSen, stAta, stPreDes, stDta, stFalha;
};

Codes codesOf(int model)
{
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
    return relay.writeRegister(relay.addressOfIndex(index), value);
}

std::unique_ptr<RelayModelSim> quietRelay(int model)
{
    auto relay = std::make_unique<RelayModelSim>(*findRelayModel(model));
    relay->setDrift(false);
    relay->setSecondsPerMinute(1.0);
    return relay;
}

Bytes rtu(std::initializer_list<int> bytes)
{
    Bytes b;
    for (int v : bytes)
        b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

} // namespace

class TestRelaySimBehaviour : public QObject
{
    Q_OBJECT

private:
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
    void everyRegisterOfTheMap_readsItsDefaultAtItsAddress()
    {
        QFETCH(int, model);
        const RelayModel &m = *findRelayModel(model);
        RelayModelSim relay(m);
        relay.setDrift(false);
        for (const RegisterDef &r : m.registers) {
            int expected = r.defaultValue;
            if (r.readIndex == Read_TK3_FIRMWARE || r.readIndex == Read_TK4_FIRMWARE)
                expected = RelayModelSim::FIRMWARE_VERSION;
            // The TK9 firmware entry shares register 125 with the failure status.
            if (r.readIndex == Read_TK9_FIRMWARE)
                expected = 0;
            QVERIFY2(relay.hasRegister(r.address), r.description);
            QCOMPARE(relay.registerValue(r.address), expected);
        }
        QCOMPARE(relay.registerValue(model == EQ_TK9 ? 29 : 5), -1);
        QVERIFY(!relay.hasRegister(model == EQ_TK9 ? 29 : 5));
    }

    void statusAndFirmwareRegisters_refuseWritesAndEnableBitsAreMasked()
    {
        RelayModelSim relay(relayTK4());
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

    void testTemperature_drivesTheSensorUntilZeroEndsTheTest()
    {
        auto relay = quietRelay(EQ_TK9);
        QVERIFY(put(*relay, Read_TK9_TEMP_S3, 1450));
        relay->step(100);
        QCOMPARE(relay->value(Read_TK9_TEMP_S3), 1450);
        QVERIFY(relay->testTemperatureActive(2));
        QVERIFY(put(*relay, Read_TK9_TEMP_S3, 0));
        QCOMPARE(relay->value(Read_TK9_TEMP_S3), 1244);
        QVERIFY(!relay->testTemperatureActive(2));
    }

    void drift_staysWithinHalfADegreeAndMoves()
    {
        RelayModelSim relay(relayTK3());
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
    void alarm_setsAtSetpointAndClearsAtSetpointMinusHysteresis()
    {
        QFETCH(int, model);
        QFETCH(int, sensor);
        auto relay = quietRelay(model);
        const Codes c = codesOf(model);
        const int bit = 1 << sensor;
        const int on = bit | relay->model().relayBit;
        const int ata = relay->value(c.ata + sensor);
        const int hda = relay->value(c.hda);

        QVERIFY(put(*relay, c.temp + sensor, ata - 1));
        QCOMPARE(relay->value(c.stAta), 0);
        QVERIFY(put(*relay, c.temp + sensor, ata));
        QCOMPARE(relay->value(c.stAta), on);
        QVERIFY(put(*relay, c.temp + sensor, ata - hda + 1));
        relay->step(10);
        QCOMPARE(relay->value(c.stAta), on);
        QVERIFY(put(*relay, c.temp + sensor, ata - hda));
        QCOMPARE(relay->value(c.stAta), 0);
    }

    void trip_countsDownForTrdMinutesThenTrips_data() { addModelRows(); }
    void trip_countsDownForTrdMinutesThenTrips()
    {
        QFETCH(int, model);
        QFETCH(int, sensor);
        auto relay = quietRelay(model);  // one minute = 1 s
        const Codes c = codesOf(model);
        const int on = (1 << sensor) | relay->model().relayBit;
        const int dta = relay->value(c.dta + sensor);
        QCOMPARE(relay->value(c.trd), 2);

        QVERIFY(put(*relay, c.temp + sensor, dta));
        QCOMPARE(relay->value(c.stPreDes), on);
        QCOMPARE(relay->value(c.stDta), 0);
        relay->step(1.9);
        QCOMPARE(relay->value(c.stPreDes), on);
        QCOMPARE(relay->value(c.stDta), 0);
        relay->step(0.2);
        QCOMPARE(relay->value(c.stDta), on);
        QCOMPARE(relay->value(c.stPreDes), 0);

        // Inside the 1.0 °C band the trip holds; below it, it resets.
        QVERIFY(put(*relay, c.temp + sensor, dta - 10));
        relay->step(5);
        QCOMPARE(relay->value(c.stDta), on);
        QCOMPARE(relay->value(c.stPreDes), 0);
        QVERIFY(put(*relay, c.temp + sensor, dta - 11));
        QCOMPARE(relay->value(c.stDta), 0);
    }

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

    void zeroTripDelay_tripsAtOnce()
    {
        auto relay = quietRelay(EQ_TK3);
        QVERIFY(put(*relay, Read_TK3_TRD, 0));
        QVERIFY(put(*relay, Read_TK3_TEMP_S2, 1500));
        QCOMPARE(relay->value(Read_TK3_ST_DTA), BIT_1 | BIT_8);
    }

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
        QCOMPARE(relay->value(Read_TK4_ST_TAR), BIT_4 | BIT_8);
        QVERIFY(put(*relay, Read_TK4_TEMP_S1, 950));
        QCOMPARE(relay->value(Read_TK4_ST_TAR), BIT_0 | BIT_4 | BIT_8);
        QVERIFY(put(*relay, Read_TK4_RESF, 0));
        QCOMPARE(relay->value(Read_TK4_ST_TAR), BIT_0 | BIT_8);
    }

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

    void disabledSensor_raisesNothingAndReportsNoFailure_data() { addModelRows(); }
    void disabledSensor_raisesNothingAndReportsNoFailure()
    {
        QFETCH(int, model);
        QFETCH(int, sensor);
        auto relay = quietRelay(model);
        const Codes c = codesOf(model);
        const int full = relay->model().fullMask;
        QVERIFY(put(*relay, c.stSen, full & ~(1 << sensor)));
        relay->setSensorFailed(sensor, true);
        QVERIFY(put(*relay, c.temp + sensor, 3000));
        relay->step(600);
        for (int status : {c.stAta, c.stPreDes, c.stDta, c.stFalha})
            QCOMPARE(relay->value(status), 0);
        if (model == EQ_TK4)
            QCOMPARE(relay->value(Read_TK4_ST_TAR), 0);
        if (model == EQ_TK9)
            QCOMPARE(relay->value(Read_TK9_ST_TAR1) | relay->value(Read_TK9_ST_TAR2), 0);

        // Enabled again, the failed sensor reports its failure, still nothing else.
        QVERIFY(put(*relay, c.stSen, full));
        QCOMPARE(relay->value(c.stFalha), (1 << sensor) | relay->model().relayBit);
        QCOMPARE(relay->value(c.stAta), 0);
        relay->setSensorFailed(sensor, false);
        QCOMPARE(relay->value(c.stFalha), 0);
        QCOMPARE(relay->value(c.stAta), (1 << sensor) | relay->model().relayBit);
    }

    // ---- request handling ----

    void crc_matchesTheModbusCheckValue()
    {
        const Bytes frame = rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
        QCOMPARE(modbusCrc16(frame.data(), frame.size()), std::uint16_t(0x0A84));
        const char check[] = "123456789";
        QCOMPARE(modbusCrc16(reinterpret_cast<const std::uint8_t *>(check), 9), std::uint16_t(0x4B37));
    }

    void rtuRequestLength_framesByFunctionCode_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("length");
        QTest::newRow("one byte") << QByteArray("\x03", 1) << 0;
        QTest::newRow("read") << QByteArray("\x03\x03", 2) << 8;
        QTest::newRow("write single") << QByteArray("\x03\x06", 2) << 8;
        QTest::newRow("write multiple, count unknown") << QByteArray("\x03\x10\x00\x01\x00", 5) << 0;
        QTest::newRow("write multiple of 2") << QByteArray("\x03\x10\x00\x01\x00\x02\x04", 7) << 13;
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
        QTest::addColumn<QByteArray>("request");  // slave + PDU
        QTest::addColumn<QByteArray>("answer");   // empty: no answer
        QTest::newRow("TK3 read ATA_S1..S3")
            << QByteArray("\x03\x03\x00\x01\x00\x03", 6)
            << QByteArray("\x03\x03\x06\x05\x78\x05\x78\x05\x78", 9);
        QTest::newRow("TK9 read TEMP_S1")
            << QByteArray("\x07\x03\x00\x64\x00\x01", 6) << QByteArray("\x07\x03\x02\x04\xBB", 5);
        QTest::newRow("TK3 gap between ATA_S3 and HDA")
            << QByteArray("\x03\x03\x00\x03\x00\x02", 6) << QByteArray("\x03\x83\x02", 3);
        QTest::newRow("TK4 write status") << QByteArray("\x05\x06\x00\x2D\x00\x01", 6)
                                          << QByteArray("\x05\x86\x02", 3);
        QTest::newRow("TK4 write HDA") << QByteArray("\x05\x06\x00\x09\x00\x32", 6)
                                       << QByteArray("\x05\x06\x00\x09\x00\x32", 6);
        QTest::newRow("read 0 registers") << QByteArray("\x05\x03\x00\x01\x00\x00", 6)
                                          << QByteArray("\x05\x83\x03", 3);
        QTest::newRow("input registers") << QByteArray("\x05\x04\x00\x01\x00\x01", 6)
                                         << QByteArray("\x05\x84\x01", 3);
        QTest::newRow("other slave") << QByteArray("\x09\x03\x00\x01\x00\x01", 6) << QByteArray();
        QTest::newRow("silent TK4") << QByteArray("\x05\x03\x00\x01\x00\x01", 6) << QByteArray();
        QTest::newRow("TK9 register answering 65535")
            << QByteArray("\x07\x03\x00\x09\x00\x01", 6) << QByteArray("\x07\x03\x02\xFF\xFF", 5);
        QTest::newRow("broadcast write") << QByteArray("\x00\x06\x00\x09\x00\x32", 6) << QByteArray();
    }
    void rtuAnswers()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        SimBus bus;
        bus.addRelay(relayTK3(), 3).setDrift(false);
        bus.addRelay(relayTK9(), 7).setDrift(false);
        bus.addRelay(relayTK4(), 5).setDrift(false);
        bus.setSilent(EQ_TK4, QByteArray(QTest::currentDataTag()) == "silent TK4");
        bus.setAnswersFfff(EQ_TK9, Address_TK9_HDA);
        const auto out = bus.answerRtu(Bytes(request.begin(), request.end()));
        if (answer.isEmpty()) {
            QVERIFY(!out);
        } else {
            QVERIFY(out);
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(out->data()), int(out->size())), answer);
        }
    }

    void gateway_mirrorsTheRegisterTableAndRoutesWrites()
    {
        SimBus bus;
        bus.addRelay(relayTK3(), 3).setDrift(false);
        bus.addRelay(relayTK9(), 7).setDrift(false);  // no TK4 on the line

        const auto all = bus.answerGateway(1, rtu({0x03, 0x00, 0x00, 0x00, 100}));
        QVERIFY(all);
        QCOMPARE(int(all->size()), 2 + 200);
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
        QCOMPARE(bus.relayOfModel(EQ_TK9)->registerValue(Address_TK9_DTA_S8), 2500);
        QVERIFY(bus.answerGateway(1, rtu({0x06, 0x00, Read_TK3_HDA, 0x00, 0x32})));
        QCOMPARE(bus.relayOfModel(EQ_TK3)->registerValue(Address_TK3_HDA), 50);

        QCOMPARE(*bus.answerGateway(1, rtu({0x03, 0x00, 99, 0x00, 2})), rtu({0x83, 0x02}));
        QCOMPARE(*bus.answerGateway(1, rtu({0x06, 0x00, Read_TK3_ST_ATA, 0x00, 1})), rtu({0x86, 0x02}));
        QCOMPARE(*bus.answerGateway(1, rtu({0x06, 0x00, Read_TK4_HDA, 0x00, 1})), rtu({0x86, 0x0B}));
        QCOMPARE(*bus.answerGateway(2, rtu({0x03, 0x00, 0x00, 0x00, 1})), rtu({0x83, 0x0A}));

        bus.setSilent(EQ_TK9, true);
        QVERIFY(!bus.answerGateway(1, rtu({0x03, 0x00, 0x00, 0x00, 100})));
        QVERIFY(bus.answerGateway(1, rtu({0x03, 0x00, 0x00, 0x00, 17})));
    }

    void writeMultiple_appliesAllOrNothing()
    {
        SimBus bus;
        bus.addRelay(relayTK4(), 5);
        // ATA_S1..S4 = 800, 810, 820, 830
        const auto ok = bus.answerRtu(rtu({5, 0x10, 0, 1, 0, 4, 8, 0x03, 0x20, 0x03, 0x2A, 0x03, 0x34, 0x03, 0x3E}));
        QVERIFY(ok);
        QCOMPARE(*ok, rtu({5, 0x10, 0, 1, 0, 4}));
        QCOMPARE(bus.relayOfModel(EQ_TK4)->registerValue(Address_TK4_ATA_S4), 830);
        // Registers 4..5: 5 is outside the map, so register 4 keeps its value.
        const auto refused = bus.answerRtu(rtu({5, 0x10, 0, 4, 0, 2, 4, 0, 1, 0, 1}));
        QCOMPARE(*refused, rtu({5, 0x90, 0x02}));
        QCOMPARE(bus.relayOfModel(EQ_TK4)->registerValue(Address_TK4_ATA_S4), 830);
    }
};

QTEST_GUILESS_MAIN(TestRelaySimBehaviour)
#include "tst_relay_sim_behaviour.moc"
