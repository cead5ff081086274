/*
 * Builds and parses Sparkplug B topic names. topicName checks the ids and the device rule before
 * joining the levels; parseTopic looks the type up in the same table and rebuilds the name through
 * topicName as its last check.
 */
#include "SparkplugTopics.h"

#include <QStringList>

namespace sparkplug {

namespace {

const char kNamespace[] = "spBv1.0";

struct TypeName {
    MessageType type;
    const char *name;
};
// Searched both by type and by name, so a type without a row is neither named nor parsed.
const TypeName kTypes[] = {
    {MessageType::NBIRTH, "NBIRTH"}, {MessageType::NDEATH, "NDEATH"}, {MessageType::NDATA, "NDATA"},
    {MessageType::NCMD, "NCMD"},     {MessageType::DBIRTH, "DBIRTH"}, {MessageType::DDEATH, "DDEATH"},
    {MessageType::DDATA, "DDATA"},   {MessageType::DCMD, "DCMD"},
};

}  // namespace

bool isValidId(const QString &id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('+'))
           && !id.contains(QLatin1Char('#'));
}

bool isDeviceMessage(MessageType type)
{
    return type == MessageType::DBIRTH || type == MessageType::DDEATH || type == MessageType::DDATA
           || type == MessageType::DCMD;
}

QString messageTypeName(MessageType type)
{
    for (const auto &t : kTypes)
        if (t.type == type)
            return QString::fromLatin1(t.name);
    return {};
}

QString topicName(const Topic &t)
{
    if (!isValidId(t.group) || !isValidId(t.edgeNode))
        return {};
    // One arg call fills the four places in a single pass, so a group such as "a%4" is not
    // expanded again.
    QString name = QStringLiteral("%1/%2/%3/%4").arg(QLatin1String(kNamespace), t.group, messageTypeName(t.type), t.edgeNode);
    if (isDeviceMessage(t.type)) {
        if (!isValidId(t.device))
            return {};
        name += QLatin1Char('/') + t.device;
    } else if (!t.device.isEmpty()) {
        return {};
    }
    return name;
}

QString topicName(const QString &group, MessageType type, const QString &edgeNode, const QString &device)
{
    return topicName(Topic{group, type, edgeNode, device});
}

std::optional<Topic> parseTopic(const QString &topic)
{
    const QStringList parts = topic.split(QLatin1Char('/'));
    if (parts.size() < 4 || parts.size() > 5 || parts[0] != QLatin1String(kNamespace))
        return std::nullopt;
    Topic t;
    t.group = parts[1];
    t.edgeNode = parts[3];
    bool known = false;
    for (const auto &n : kTypes) {
        if (parts[2] == QLatin1String(n.name)) {
            t.type = n.type;
            known = true;
        }
    }
    // An unknown word leaves t.type at its default NDATA, hence the separate flag. NDATA with five
    // levels or DDATA with four is refused.
    if (!known || (parts.size() == 5) != isDeviceMessage(t.type))
        return std::nullopt;
    if (parts.size() == 5)
        t.device = parts[4];
    // split keeps empty levels: "spBv1.0//NDATA/n" arrives here with an empty group, topicName
    // returns an empty string, and the mismatch refuses it. A wildcard in an id fails the same
    // way.
    if (topicName(t) != topic)
        return std::nullopt;
    return t;
}

std::optional<Topic> parseCommandTopic(const QString &topic)
{
    auto t = parseTopic(topic);
    if (!t || (t->type != MessageType::NCMD && t->type != MessageType::DCMD))
        return std::nullopt;
    return t;
}

}  // namespace sparkplug
