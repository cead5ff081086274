// One read of 1 or 100 holding registers, request to decoded values, with
// our client and with libmodbus's client against the same libmodbus server
// in the same run. Run with repetitions and compare the medians:
//   bench_modbus_roundtrip --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <modbus.h>

#include <memory>
#include <stdexcept>

#include "ModbusPeers.h"
#include "modbusCliente.h"

namespace {

// One server per transport for the whole run; each benchmark connects its
// own client and lets go of it at the end, so the server serves one at a time.
LibmodbusServer &tcpServer()
{
    static std::unique_ptr<LibmodbusServer> server = LibmodbusServer::tcp();
    return *server;
}

PtyLink &ptyLink()
{
    static PtyLink link;
    return link;
}

LibmodbusServer &rtuServer()
{
    static std::unique_ptr<LibmodbusServer> server = LibmodbusServer::rtu(ptyLink().leftPath());
    return *server;
}


void BM_Tcp_Ours(benchmark::State &state)
{
    ModbusClient client("127.0.0.1", tcpServer().port());
    client.connect();
    const auto quantity = static_cast<unsigned int>(state.range(0));
    for (auto _ : state) {
        const std::vector<std::uint16_t> values = client.read_holdingregisters(0, quantity);
        benchmark::DoNotOptimize(values.data());
        if (values.size() != quantity) {
            state.SkipWithError("wrong values");
            break;
        }
    }
    client.close();
}

void BM_Tcp_Libmodbus(benchmark::State &state)
{
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", tcpServer().port());
    if (modbus_connect(ctx) != 0) {
        state.SkipWithError("connect failed");
        modbus_free(ctx);
        return;
    }
    const int quantity = static_cast<int>(state.range(0));
    std::uint16_t values[125];
    for (auto _ : state) {
        const int n = modbus_read_registers(ctx, 0, quantity, values);
        benchmark::DoNotOptimize(values);
        if (n != quantity) {
            state.SkipWithError("wrong values");
            break;
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);
}

void BM_Rtu_Ours(benchmark::State &state)
{
    rtuServer();
    ModbusClient client(ptyLink().rightPath());
    client.baudrate(57600);
    client.parity(Parity::none);
    client.stopbits(Stopbits::two);
    client.timeout(1.0);
    client.connect();
    const auto quantity = static_cast<unsigned int>(state.range(0));
    for (auto _ : state) {
        const std::vector<std::uint16_t> values = client.read_holdingregisters(0, quantity);
        benchmark::DoNotOptimize(values.data());
        if (values.size() != quantity || values.back() != quantity - 1) {
            state.SkipWithError("wrong values");
            break;
        }
    }
    client.close();
}

void BM_Rtu_Libmodbus(benchmark::State &state)
{
    rtuServer();
    modbus_t *ctx = modbus_new_rtu(ptyLink().rightPath().c_str(), 57600, 'N', 8, 2);
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 1, 0);
    if (modbus_connect(ctx) != 0) {
        state.SkipWithError("open failed");
        modbus_free(ctx);
        return;
    }
    const int quantity = static_cast<int>(state.range(0));
    std::uint16_t values[125];
    for (auto _ : state) {
        const int n = modbus_read_registers(ctx, 0, quantity, values);
        benchmark::DoNotOptimize(values);
        if (n != quantity || values[quantity - 1] != quantity - 1) {
            state.SkipWithError("wrong values");
            break;
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);
}

} // namespace

BENCHMARK(BM_Tcp_Ours)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Tcp_Libmodbus)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Rtu_Ours)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Rtu_Libmodbus)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv)
{
    // The serial port's notifiers want an event dispatcher on this thread.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
