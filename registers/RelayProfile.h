#pragma once

// One descriptor per relay model drives everything the three profiles share:
// the register table slice, console labels, defaults and bulk operations.
// The per-model named operations (Configura_Endereco_TK3, ...) are thin
// wrappers over the functions below.

#include <atomic>
#include <string>
#include <vector>

struct RegisterDef {
    int readIndex;
    int writeIndex;
    int address;       // holding register on the relay
    int defaultValue;  // what the screens show and simulate with while not polled
    const char *description;
    int labelExtra = 0;      // extra padding of the label (TK9 TAR1/TAR2)
    bool writeLabel = true;  // the TK3/TK4 firmware write request keeps "str"
};

struct RelayModel {
    const char *name;  // "TK3"
    int model;         // EQ_TK3
    int defaultAddress;
    int linha;         // row in the statistics list
    int refreshSlot;   // slot of Atualiza_Equipamento
    int firstIndex;    // first read index of the slice
    int lastPolledIndex;
    int sensorCount;
    int fullMask;      // all sensor bits
    int tempOffset;    // added to temperatures and temperature setpoints
    int relayBit;      // relay-output bit of the status registers
    const char *colorCode;  // "36": the label is ESC "[" colorCode "m"
    int readLabelWidth;     // width of the text between the colour codes
    int writeLabelWidth;
    std::atomic<int> *msgTX;
    std::atomic<int> *msgRX;
    std::atomic<int> *msgError;
    std::atomic<int> *statusSensor;  // STATUS_SENSOR_TKn, sensorCount entries
    std::vector<RegisterDef> registers;
};

const RelayModel &relayTK3();
const RelayModel &relayTK4();
const RelayModel &relayTK9();
// The descriptor of a model number (EQ_TK3, EQ_TK4, EQ_TK9), or nullptr.
const RelayModel *findRelayModel(int model);
// The three models in the order TK3, TK4, TK9.
const RelayModel *const *allRelayModels();
inline constexpr int RELAY_MODEL_COUNT = 3;

std::string readLabel(const RelayModel &m, const RegisterDef &r);
std::string writeLabel(const RelayModel &m, const RegisterDef &r);

// Stores the register addresses and console labels of the slice (program load).
void loadProfile(const RelayModel &m);
void configureAddress(const RelayModel &m, int address);
void loadDefaultValues(const RelayModel &m);
// Entries outside the polled range (the TK9 firmware entry) are never enabled.
void setPollingEnabled(const RelayModel &m, bool enable);
// The pauses and the per-relay time-out the poll-time window accepts, in
// seconds. The pauses are slept by the serial cycle: a minute is already far
// beyond any relay's need. The time-out is only stored, but kept within the
// port's time-limit range so that it stays a sensible figure.
inline constexpr double PAUSE_MIN_SECONDS = 0.0;
inline constexpr double PAUSE_MAX_SECONDS = 60.0;
inline constexpr double RELAY_TIMEOUT_MIN_SECONDS = 0.05;
inline constexpr double RELAY_TIMEOUT_MAX_SECONDS = 10.0;

// Each clamps into its range (a NaN pause is no pause, a NaN time-out the
// default time limit) so that no caller can make the polling task sleep for
// years.
void setSleep(const RelayModel &m, double seconds);
void setInterDevice(const RelayModel &m, double seconds);
void setTimeOut(const RelayModel &m, double seconds);

// Whole system: the three profiles' register addresses and labels.
void loadRelayProfiles();
// Default values of all three relays, TK3, TK4, TK9 in this order.
void Configura_Valores_Iniciais();
// Each relay's configured slave address applied to its slice.
void Configura_Endereco_Equipamento();
