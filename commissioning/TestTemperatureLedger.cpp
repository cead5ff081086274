#include "TestTemperatureLedger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QSaveFile>

#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "VisualizerApp.h"
#include "WriteJournal.h"

namespace {

// A ledger is a few lines; anything much larger is not one.
constexpr qint64 LargestLedger = 64 * 1024;

const RelayModel *modelOfIndex(int index)
{
    for (const RelayModel *const *m = allRelayModels(); m != allRelayModels() + RELAY_MODEL_COUNT; ++m) {
        if (index >= (*m)->firstIndex && index <= (*m)->lastPolledIndex)
            return *m;
    }
    return nullptr;
}

} // namespace

TestTemperatureLedger::TestTemperatureLedger(QString path)
    : m_path(std::move(path))
{
}

TestTemperatureLedger::~TestTemperatureLedger()
{
    detach();
}

void TestTemperatureLedger::load()
{
    m_left.clear();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > LargestLedger)
        return;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    for (const QJsonValue &v : root.value(QStringLiteral("testTemperatures")).toArray()) {
        const QJsonObject o = v.toObject();
        const int index = o.value(QStringLiteral("index")).toInt(-1);
        const RelayModel *m = modelOfIndex(index);
        // Only what names the same relay model at the same place of the table.
        if (!m || o.value(QStringLiteral("relay")).toString() != QLatin1String(m->name))
            continue;
        m_left[index] = o.value(QStringLiteral("since")).toString();
    }
}

void TestTemperatureLedger::attach(VisualizerApp &app)
{
    m_app = &app;
    load();
    std::vector<int> indices;
    for (const auto &[index, since] : m_left) {
        indices.push_back(index);
        m_since[index] = since;
    }
    writeJournal().suspectTestTemperatures(indices);
    // The journal calls from the thread that made the change (the polling
    // task for a done write): the file is written on this object's thread.
    writeJournal().setTestTemperatureListener(
        [this] { QMetaObject::invokeMethod(this, [this] { save(); }, Qt::QueuedConnection); });
}

void TestTemperatureLedger::detach()
{
    if (!m_app)
        return;
    writeJournal().setTestTemperatureListener({});
    m_app = nullptr;
}

bool TestTemperatureLedger::save()
{
    QJsonArray entries;
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODate);
    std::map<int, QString> since;
    for (int index : writeJournal().activeTestTemperatures()) {
        const RelayModel *m = modelOfIndex(index);
        if (!m)
            continue;
        since[index] = m_since.count(index) ? m_since.at(index) : now;
        QJsonObject o;
        o.insert(QStringLiteral("index"), index);
        o.insert(QStringLiteral("relay"), QLatin1String(m->name));
        o.insert(QStringLiteral("address"), Read_Registro_RS485[index].Address.load());
        o.insert(QStringLiteral("sensor"), index - findRelayIndices(m->model)->temp + 1);
        o.insert(QStringLiteral("since"), since[index]);
        entries.append(o);
    }
    m_since = since;
    if (entries.isEmpty()) {
        // Nothing left in any relay: no file, so a start after it has nothing to ask.
        return !QFileInfo::exists(m_path) || QFile::remove(m_path);
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QJsonObject root;
    root.insert(QStringLiteral("testTemperatures"), entries);
    QSaveFile file(m_path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(root).toJson()) >= 0 && file.commit();
}
