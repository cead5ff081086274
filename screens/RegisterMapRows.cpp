/*
 * Holds one fixed row table for each relay model and drives the tree widgets that show it. The
 * make functions fill a table through RowsBuilder, findRegisterMapRows hands it out by model
 * number, and buildRegisterMapTree turns each row into a top-level item with its bits as children.
 * Layout and refresh then work on that built tree: layout measures the texts already in it, and
 * refresh pairs item i with row i, so a tree must be built first and its items never reordered.
 * Refresh also remembers in each item what it last wrote, which lets a frequent tick skip
 * unchanged registers.
 */
#include "RegisterMapRows.h"

#include "FormWidgets.h"

#include "RelayWindowCommon.h"
#include "VisualizerApp.h"

#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLayout>
#include <QScrollArea>
#include <QStyle>
#include <QtMath>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"

#include <algorithm>

namespace {

using Bits = std::vector<MapBitRow>;

// Bit k belongs to sensor k + 1; the meaning ends in the sensor's number.
Bits sensorBits(int sensors, const QString &stem)
{
    Bits bits;
    for (int k = 0; k < sensors; ++k)
        bits.push_back({k, stem + QString::number(k + 1)});
    return bits;
}

// Adds the relay-output bit after the sensor bits, which keeps it the last child row. The relay
// bit must lie above the sensor bits, or two rows would show the same bit: with 3 sensors, bits 0
// to 2 are taken and relay bit 8 is free.
Bits sensorBits(int sensors, const QString &stem, int relayBit, const QString &relayMeaning)
{
    Bits bits = sensorBits(sensors, stem);
    bits.push_back({relayBit, relayMeaning});
    return bits;
}

// Appends to a vector it only refers to, so the table must outlive the builder. The order of the
// calls is the order of the rows in the tree.
class RowsBuilder
{
public:
    explicit RowsBuilder(std::vector<MapRow> &rows)
        : m_rows(rows)
    {
    }

    // The bits come by value and are moved into the row, so a temporary list from sensorBits is
    // handed over without a copy. Leaving them out gives a row with no children.
    void add(const char *name, int address, int slot, const QString &description, MapValueKind kind, Bits bits = {})
    {
        m_rows.push_back({QString::fromLatin1(name), address, slot, description, kind, std::move(bits)});
    }

    // One row per sensor: name, address, slot and description advance together.
    void addSensors(int sensors, const char *prefix, int firstAddress, int firstSlot, const QString &stem,
                    MapValueKind kind = MapValueKind::Temperature)
    {
        // Only the first sensor's address and slot are passed in, so the model's registers must be
        // consecutive in both numberings. For n = 3 the prefix "ATA_S" gives "ATA_S3" at
        // firstAddress + 2 and firstSlot + 2.
        for (int n = 1; n <= sensors; ++n) {
            m_rows.push_back({QString::fromLatin1(prefix) + QString::number(n), firstAddress + n - 1,
                              firstSlot + n - 1, stem + QString::number(n), kind, {}});
        }
    }

private:
    std::vector<MapRow> &m_rows;
};

// Texts that the models share. Those ending in a space are stems that get a sensor number
// appended, so the space must stay. They are set up during static initialisation, so no other
// file's static initialiser should ask for the tables built from them.
const QString kAlarmSetpoint = QStringLiteral("Temperatura de alarme do sensor ");
const QString kTripSetpoint = QStringLiteral("Temperatura de desligamento do sensor ");
const QString kMeasured = QStringLiteral("Temperatura medida pelo sensor ");
const QString kAlarmHysteresis = QStringLiteral("Valor de Histerese do alarme");
const QString kTripDelay = QStringLiteral("Tempo de retardo para desligamento");
const QString kForcedVentilation = QStringLiteral("Registro - Ventilação forçada");
const QString kSensorStatus = QStringLiteral("Status dos Sensores");
const QString kAlarmStatus = QStringLiteral("Status Alarme");
const QString kCountdownStatus = QStringLiteral("Status de Contagem para Desligamento");
const QString kTripStatus = QStringLiteral("Status dos Desligamentos");
const QString kFailureStatus = QStringLiteral("Status de Falha");
const QString kSensorBit = QStringLiteral("Sensor ");
const QString kAlarmBit = QStringLiteral("Alarme de temperatura alta no Sensor ");
const QString kAlarmRelay = QStringLiteral("Relé de Alarme de temperatura alta acionado");
const QString kCountdownBit = QStringLiteral("Contagem para Desligamento por Temperatura Alta do Sensor ");
const QString kCountdownRelay = QStringLiteral("Contagem de tempo para Desligamento acionado");
const QString kTripBit = QStringLiteral("Desligamento por temperatura alta Sensor ");
const QString kTripRelay = QStringLiteral("Desligamento por Temperatura Alta acionado");
const QString kFailureBit = QStringLiteral("Falha de Leitura no Sensor ");

RegisterMapRows makeTK3()
{
    RegisterMapRows map{EQ_TK3, relayTK3().tempOffset, {}};
    RowsBuilder b(map.rows);
    constexpr int n = 3;
    // Bits 3 to 7 of the status registers get no row on this model: the three sensors use 0 to 2
    // and the relay output uses 8.
    constexpr int relay = 8;
    b.addSensors(n, "ATA_S", Address_TK3_ATA_S1, Read_TK3_ATA_S1, kAlarmSetpoint);
    b.add("HDA", Address_TK3_HDA, Read_TK3_HDA, kAlarmHysteresis, MapValueKind::Hysteresis);
    b.addSensors(n, "DTA_S", Address_TK3_DTA_S1, Read_TK3_DTA_S1, kTripSetpoint);
    b.add("TRD", Address_TK3_TRD, Read_TK3_TRD, kTripDelay, MapValueKind::Number);
    b.addSensors(n, "TEMP_S", Address_TK3_TEMP_S1, Read_TK3_TEMP_S1, kMeasured);
    // The sensor status has no relay-output bit, hence the shorter sensorBits overload here,
    // unlike the status rows that follow.
    b.add("ST_SEN", Address_TK3_ST_SEN, Read_TK3_ST_SEN, kSensorStatus, MapValueKind::Number, sensorBits(n, kSensorBit));
    b.add("ST_ATA", Address_TK3_ST_ATA, Read_TK3_ST_ATA, kAlarmStatus, MapValueKind::Number,
          sensorBits(n, kAlarmBit, relay, kAlarmRelay));
    b.add("ST_PRE_DES", Address_TK3_ST_PRE_DES, Read_TK3_ST_PRE_DES, kCountdownStatus, MapValueKind::Number,
          sensorBits(n, kCountdownBit, relay, kCountdownRelay));
    b.add("ST_DTA", Address_TK3_ST_DTA, Read_TK3_ST_DTA, kTripStatus, MapValueKind::Number,
          sensorBits(n, kTripBit, relay, kTripRelay));
    b.add("ST_FALHA", Address_TK3_ST_FALHA, Read_TK3_ST_FALHA, kFailureStatus, MapValueKind::Number,
          sensorBits(n, kFailureBit, relay, QStringLiteral("Falha de Sensor acionada")));
    return map;
}

RegisterMapRows makeTK4()
{
    RegisterMapRows map{EQ_TK4, relayTK4().tempOffset, {}};
    RowsBuilder b(map.rows);
    constexpr int n = 4;
    constexpr int relay = 8;
    b.addSensors(n, "ATA_S", Address_TK4_ATA_S1, Read_TK4_ATA_S1, kAlarmSetpoint);
    b.add("HDA", Address_TK4_HDA, Read_TK4_HDA, kAlarmHysteresis, MapValueKind::Hysteresis);
    b.addSensors(n, "DTA_S", Address_TK4_DTA_S1, Read_TK4_DTA_S1, kTripSetpoint);
    b.add("TRD", Address_TK4_TRD, Read_TK4_TRD, kTripDelay, MapValueKind::Number);
    b.addSensors(n, "TAR_S", Address_TK4_TAR_S1, Read_TK4_TAR_S1, QStringLiteral("Temperatura de refrigeração do sensor "));
    b.add("HDR", Address_TK4_HDR, Read_TK4_HDR, QStringLiteral("Histerese de desligamento da refrigeração"),
          MapValueKind::Hysteresis);
    // The TK4 register holds one switch: its row shows it and lists no bits.
    b.add("RESF", Address_TK4_RESF, Read_TK4_RESF, kForcedVentilation, MapValueKind::Bit0);
    b.addSensors(n, "TEMP_S", Address_TK4_TEMP_S1, Read_TK4_TEMP_S1, kMeasured);
    b.add("ST_SEN", Address_TK4_ST_SEN, Read_TK4_ST_SEN, kSensorStatus, MapValueKind::Number, sensorBits(n, kSensorBit));
    b.add("ST_ATA", Address_TK4_ST_ATA, Read_TK4_ST_ATA, kAlarmStatus, MapValueKind::Number,
          sensorBits(n, kAlarmBit, relay, kAlarmRelay));
    b.add("ST_PRE_DES", Address_TK4_ST_PRE_DES, Read_TK4_ST_PRE_DES, kCountdownStatus, MapValueKind::Number,
          sensorBits(n, kCountdownBit, relay, kCountdownRelay));
    b.add("ST_DTA", Address_TK4_ST_DTA, Read_TK4_ST_DTA, kTripStatus, MapValueKind::Number,
          sensorBits(n, kTripBit, relay, kTripRelay));
    // This register has more than one bit beyond the sensors, so its list is put together by hand:
    // bits 0 to 3 for the sensors, then 4, 5 and the relay bit 8. A value of 273 (256 + 16 + 1)
    // sets the rows for sensor 1, forced ventilation and the relay.
    Bits cooling = sensorBits(n, QStringLiteral("Refrigerador acionado pelo Sensor "));
    cooling.push_back({4, QStringLiteral("Refrigerador acionado pela ventilação forçada")});
    cooling.push_back({5, QStringLiteral("Refrigerador acionado pelo exercício de ventilação")});
    cooling.push_back({relay, QStringLiteral("Relé do Refrigerador acionado")});
    b.add("ST_TAR", Address_TK4_ST_TAR, Read_TK4_ST_TAR, QStringLiteral("Status do Refrigerador"), MapValueKind::Number,
          cooling);
    b.add("ST_FALHA", Address_TK4_ST_FALHA, Read_TK4_ST_FALHA, kFailureStatus, MapValueKind::Number,
          sensorBits(n, kFailureBit, relay, QStringLiteral("Falha de Sensor acionada")));
    return map;
}

RegisterMapRows makeTK9()
{
    RegisterMapRows map{EQ_TK9, relayTK9().tempOffset, {}};
    RowsBuilder b(map.rows);
    constexpr int n = 9;
    // Nine sensors take bits 0 to 8, so the relay bit 8 of the other two models would fall on
    // sensor 9 here.
    constexpr int relay = 15;
    b.addSensors(n, "ATA_S", Address_TK9_ATA_S1, Read_TK9_ATA_S1, kAlarmSetpoint);
    b.add("HDA", Address_TK9_HDA, Read_TK9_HDA, kAlarmHysteresis, MapValueKind::Hysteresis);
    b.addSensors(n, "DTA_S", Address_TK9_DTA_S1, Read_TK9_DTA_S1, kTripSetpoint);
    b.add("TRD", Address_TK9_TRD, Read_TK9_TRD, kTripDelay, MapValueKind::Number);
    // Setpoints write the group's ordinal with "º", the status rows with "°".
    b.addSensors(n, "TAR1_S", Address_TK9_TAR1_S1, Read_TK9_TAR1_S1,
                 QStringLiteral("Temperatura de acionamento do 1º grupo de ventilação do sensor "));
    b.addSensors(n, "TAR2_S", Address_TK9_TAR2_S1, Read_TK9_TAR2_S1,
                 QStringLiteral("Temperatura de acionamento do 2º grupo de ventilação do sensor "));
    b.add("HDR", Address_TK9_HDR, Read_TK9_HDR, QStringLiteral("Valor de Histerese da ventilação"),
          MapValueKind::Hysteresis);
    // Two switches share this register, so the row shows the plain number and the child rows split
    // it: a value of 2 means group 1 off and group 2 on.
    b.add("RESF", Address_TK9_RESF, Read_TK9_RESF, kForcedVentilation, MapValueKind::Number,
          {{0, QStringLiteral("Ventilação Grupo 1")}, {1, QStringLiteral("Ventilação Grupo 2")}});
    b.add("ST_SEN", Address_TK9_ST_SEN, Read_TK9_ST_SEN, kSensorStatus, MapValueKind::Number, sensorBits(n, kSensorBit));
    b.addSensors(n, "TEMP_S", Address_TK9_TEMP_S1, Read_TK9_TEMP_S1, kMeasured);
    b.add("ST_ATA", Address_TK9_ST_ATA, Read_TK9_ST_ATA, kAlarmStatus, MapValueKind::Number,
          sensorBits(n, kAlarmBit, relay, kAlarmRelay));
    // The relay documents the countdown status before the trip status,
    // although the trip status has the lower address and slot.
    b.add("ST_PRE_DES", Address_TK9_ST_PRE_DES, Read_TK9_ST_PRE_DES, kCountdownStatus, MapValueKind::Number,
          sensorBits(n, kCountdownBit, relay, kCountdownRelay));
    b.add("ST_DTA", Address_TK9_ST_DTA, Read_TK9_ST_DTA, kTripStatus, MapValueKind::Number,
          sensorBits(n, kTripBit, relay, kTripRelay));
    b.add("ST_TAR1", Address_TK9_ST_TAR1, Read_TK9_ST_TAR1, QStringLiteral("Status do 1° Grupo de Ventilação"),
          MapValueKind::Number,
          sensorBits(n, QStringLiteral("1° Grupo de Ventilação acionado pelo Sensor "), relay,
                     QStringLiteral("1° Grupo de Ventilação acionado")));
    b.add("ST_TAR2", Address_TK9_ST_TAR2, Read_TK9_ST_TAR2, QStringLiteral("Status do 2° Grupo de Ventilação"),
          MapValueKind::Number,
          sensorBits(n, QStringLiteral("2° Grupo de Ventilação acionado pelo Sensor "), relay,
                     QStringLiteral("2° Grupo de Ventilação acionado")));
    b.add("ST_FALHA", Address_TK9_ST_FALHA, Read_TK9_ST_FALHA, kFailureStatus, MapValueKind::Number,
          sensorBits(n, kFailureBit, relay, QStringLiteral("Relé de Falha Acionado")));
    return map;
}

// The text before the first reading. Temperature rows start at a plain "0" instead of going
// through formatMapValue, which with an offset of 1000 would turn an unread zero into -100.0.
QString initialValueText(const MapRow &row)
{
    return row.kind == MapValueKind::Bit0 ? VisualizerApp::True_Or_Faise(0, BIT_0) : QStringLiteral("0");
}

} // namespace

// Counts the child rows over the whole table. The TK3 gives 19: three for the sensor status and
// four for each of the other four status registers.
int RegisterMapRows::bitRowCount() const
{
    int count = 0;
    for (const MapRow &row : rows)
        count += static_cast<int>(row.bits.size());
    return count;
}

// The first call builds all three tables, whichever model it asks for. They are static and const,
// so the returned pointer stays valid until the program exits and callers must not delete it. A
// model number from outside the three needs a null check before use.
const RegisterMapRows *findRegisterMapRows(int model)
{
    // Built on first use: the profiles' temperature offsets are constant data.
    static const RegisterMapRows tk3 = makeTK3();
    static const RegisterMapRows tk4 = makeTK4();
    static const RegisterMapRows tk9 = makeTK9();
    switch (model) {
    case EQ_TK3:
        return &tk3;
    case EQ_TK4:
        return &tk4;
    case EQ_TK9:
        return &tk9;
    default:
        return nullptr;
    }
}

// Turns a raw register into its text. With an offset of 1000, a temperature register of 2400
// becomes 1400 tenths, "140.0", and 995 becomes "-0.5".
QString formatMapValue(MapValueKind kind, int tempOffset, int value)
{
    switch (kind) {
    case MapValueKind::Temperature:
        return tenthsText(value - tempOffset);
    // A hysteresis is a difference between temperatures, so the offset must not be taken off: 100
    // reads "10.0", where subtracting 1000 would give -90.0.
    case MapValueKind::Hysteresis:
        return tenthsText(value);
    case MapValueKind::Bit0:
        return VisualizerApp::True_Or_Faise(value, BIT_0);
    case MapValueKind::Number:
        break;
    }
    return QString::number(value);
}

void buildRegisterMapTree(QTreeWidget *tree, const RegisterMapRows &map)
{
    // Clearing deletes the items together with the values remembered in them, so the next refresh
    // writes every row afresh.
    tree->clear();
    tree->setColumnCount(3);
    tree->setAlternatingRowColors(true);
    tree->header()->setDefaultSectionSize(80);
    QTreeWidgetItem *header = tree->headerItem();
    const QStringList titles = {QStringLiteral("Endereço"), QStringLiteral("Descrição"), QStringLiteral("Valor")};
    for (int column = 0; column < titles.size(); ++column) {
        header->setText(column, titles.at(column));
        header->setTextAlignment(column, Qt::AlignCenter);
        QFont font = header->font(column);
        font.setBold(true);
        header->setFont(column, font);
    }

    for (const MapRow &row : map.rows) {
        // Creating the item with the tree as parent appends it and gives the tree ownership. This
        // is what makes top-level item i stand for map.rows[i], which refreshRegisterMapTree
        // relies on.
        auto *item = new QTreeWidgetItem(tree);
        item->setText(MapColumnAddress, QString::number(row.address));
        item->setText(MapColumnDescription, row.description);
        item->setText(MapColumnValue, initialValueText(row));
        for (const MapBitRow &bit : row.bits) {
            auto *child = new QTreeWidgetItem(item);
            child->setText(MapColumnAddress, QStringLiteral("Bit ") + QString::number(bit.bit));
            child->setText(MapColumnDescription, bit.meaning);
            child->setText(MapColumnValue, VisualizerApp::True_Or_Faise(0, 1));
            // Bit rows get their centring here; the register rows get theirs in
            // layoutRegisterMapTree.
            child->setTextAlignment(MapColumnValue, Qt::AlignCenter);
            QFont font = child->font(MapColumnValue);
            font.setBold(true);
            child->setFont(MapColumnValue, font);
        }
    }
}

namespace {

// Returns the width in pixels that shows the longest description whole, over register rows and
// their bit rows, collapsed ones included. An empty tree gives just the two margins.
int registerMapDescriptionWidth(const QTreeWidget *tree)
{
    // The view draws an item in the item's own font if it has one, else in
    // its own, which the platform may set apart from the application's.
    tree->ensurePolished();
    int widest = 0;
    const auto measure = [&widest, tree](const QTreeWidgetItem *item) {
        // The role is checked because font() on an item without its own font returns a default
        // QFont, not the font of the tree.
        const bool ownFont = item->data(MapColumnDescription, Qt::FontRole).isValid();
        // The view elides a text that is a fraction of a pixel too wide.
        const QFontMetricsF metrics(ownFont ? item->font(MapColumnDescription) : tree->font());
        widest = std::max(widest, qCeil(metrics.horizontalAdvance(item->text(MapColumnDescription))));
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = tree->topLevelItem(i);
        measure(item);
        for (int k = 0; k < item->childCount(); ++k)
            measure(item->child(k));
    }
    // The view keeps this margin on either side of a cell's text.
    const int margin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
    return widest + 2 * margin;
}

} // namespace

void layoutRegisterMapTree(QTreeWidget *tree)
{
    tree->setColumnWidth(MapColumnAddress, 80);
    // Wide enough for the longest description, bit rows included, in the
    // tree's own font: a fixed width cut the TK9's ventilation rows short.
    const int description = registerMapDescriptionWidth(tree);
    tree->setColumnWidth(MapColumnDescription, description);
    // The last column stretches over the rest of the view; its floor is the
    // size it had when the stretch was set, so set the stretch again over
    // 80 pixels (the form's floor was the header's first default of 100).
    QHeaderView *header = tree->header();
    // The flag is saved and put back as it was, so a tree that does not stretch its last column is
    // not made to.
    const bool stretch = header->stretchLastSection();
    header->setStretchLastSection(false);
    tree->setColumnWidth(MapColumnValue, 80);
    header->setStretchLastSection(stretch);
    // The window grows to show the three columns whole; inside a scroll
    // area the area asks for the room, as its contents cannot.
    const int columns = 80 + description + 80;
    // Room for the vertical scroll bar is always reserved, so its appearance does not cut into the
    // value column. With a description of 300, a frame of 1 and a bar of 16, the minimum is 460 +
    // 2 + 16 = 478.
    const int frame = 2 * tree->frameWidth();
    const int scrollBar = tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree);
    tree->setMinimumWidth(columns + frame + scrollBar);
    // Climbs to the nearest enclosing scroll area and stops there; without one, only the tree's
    // own minimum width applies.
    for (QWidget *w = tree->parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w)) {
            // A scroll area may have no widget, or a widget without a layout; the margins then
            // count as zero.
            const QMargins m = area->widget() && area->widget()->layout()
                                   ? area->widget()->layout()->contentsMargins()
                                   : QMargins();
            area->setMinimumWidth(tree->minimumWidth() + m.left() + m.right() + 2 * area->frameWidth()
                                  + area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area));
            break;
        }
    }
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        tree->topLevelItem(i)->setTextAlignment(MapColumnValue, Qt::AlignCenter);
    keepFirstRowSize(tree);
}

namespace {

// What a row last showed, kept in the row itself: the tick formats a text
// only for a register whose value (or the bus mode) changed.
constexpr int ShownRole = Qt::UserRole + 1;

// An invalid variant means nothing was written yet. Without that check it would convert to 0, and
// a register that really reads 0 would pass for already shown.
bool showsAlready(const QTreeWidgetItem *item, int column, int shown)
{
    const QVariant last = item->data(column, ShownRole);
    return last.isValid() && last.toInt() == shown;
}

} // namespace

void refreshRegisterMapTree(QTreeWidget *tree, const RegisterMapRows &map, bool serialBus, bool values)
{
    // The smaller count bounds the loop, so a tree that was not built yet is left alone.
    const int rows = std::min(tree->topLevelItemCount(), static_cast<int>(map.rows.size()));
    for (int i = 0; i < rows; ++i) {
        const MapRow &row = map.rows[static_cast<std::size_t>(i)];
        QTreeWidgetItem *item = tree->topLevelItem(i);
        // The remembered number is compared whichever numbering it came from, so a change of bus
        // mode rewrites just the rows whose address and slot differ.
        const int address = serialBus ? row.address : row.slot;
        if (!showsAlready(item, MapColumnAddress, address)) {
            item->setText(MapColumnAddress, QString::number(address));
            item->setData(MapColumnAddress, ShownRole, address);
        }
        // With the map disabled the cells and their remembered values stay as they are, so
        // enabling it again rewrites only the registers that have changed since.
        if (!values)
            continue;
        // Indexed by the row's slot, not by i, because the display order need not follow the
        // slots. The register is read once, so the row's text, its bits and the remembered value
        // all come from the same reading.
        const int value = Read_Registro_RS485[static_cast<std::size_t>(row.slot)].Value;
        // Skipping the bit rows too is right because they derive from this same value and keep no
        // memory of their own.
        if (showsAlready(item, MapColumnValue, value))
            continue;
        item->setText(MapColumnValue, formatMapValue(row.kind, map.tempOffset, value));
        const int bits = std::min(item->childCount(), static_cast<int>(row.bits.size()));
        // The bit number becomes a mask: bit 15 gives 32768, so a TK9 status of 32769 turns on
        // sensor 1 and the relay row.
        for (int k = 0; k < bits; ++k)
            item->child(k)->setText(MapColumnValue, VisualizerApp::True_Or_Faise(value, 1 << row.bits[static_cast<std::size_t>(k)].bit));
        item->setData(MapColumnValue, ShownRole, value);
    }
}
