#pragma once

// The rows of the register map trees: one table per relay model, from which
// every tree that shows the model is built, so the combined window's tab and
// the model's own window can never differ.

#include <QString>

#include <vector>

class QTreeWidget;

// How the value column shows a register.
enum class MapValueKind {
    Temperature,  // tenths of a degree, less the model's temperature offset
    Hysteresis,   // tenths of a degree, never offset
    Number,       // the register value in decimal
    Bit0,         // "On" or "Off" of bit 0
};

struct MapBitRow {
    int bit;  // 0 is the least significant
    QString meaning;
};

struct MapRow {
    QString name;  // suffix of the read index constant: Read_TK9_<name>
    int address;   // holding register on the relay: column 0 on a serial bus
    int slot;      // read table index: column 0 behind a TCP gateway
    QString description;
    MapValueKind kind;
    std::vector<MapBitRow> bits;  // child rows, relay-output bit last
};

struct RegisterMapRows {
    int model;       // EQ_TK3, EQ_TK4, EQ_TK9
    int tempOffset;  // 1000 on the TK9
    std::vector<MapRow> rows;

    int bitRowCount() const;
};

// The rows of a model number, or nullptr for anything else.
const RegisterMapRows *findRegisterMapRows(int model);

// The value column of a register row: "140.0", "-0.5", "10.0", "511", "On".
QString formatMapValue(MapValueKind kind, int tempOffset, int value);

enum MapColumn { MapColumnAddress = 0, MapColumnDescription = 1, MapColumnValue = 2 };

// Fills an empty tree with the model's rows and their initial texts.
void buildRegisterMapTree(QTreeWidget *tree, const RegisterMapRows &map);
// Column widths and centred value cells, as every opening sets them.
void layoutRegisterMapTree(QTreeWidget *tree);
// Column 0 of every register row from the bus mode; column 2 of every row
// from the read table when the model's map is enabled.
void refreshRegisterMapTree(QTreeWidget *tree, const RegisterMapRows &map, bool serialBus, bool values);
