#pragma once

// Topic names of one Sparkplug B edge node and its devices:
// spBv1.0/<group>/<message type>/<edge node>[/<device>].

#include <QMetaType>
#include <QString>

#include <optional>

namespace sparkplug {

enum class MessageType { NBIRTH, NDEATH, NDATA, NCMD, DBIRTH, DDEATH, DDATA, DCMD };

struct Topic {
    QString group;
    MessageType type = MessageType::NDATA;
    QString edgeNode;
    QString device;  // empty for the node's own messages

    bool operator==(const Topic &o) const
    {
        return group == o.group && type == o.type && edgeNode == o.edgeNode && device == o.device;
    }
};

// A group, edge node or device name the broker can route: not empty, and no
// '/', '+' or '#' (they would split the name or act as a wildcard).
bool isValidId(const QString &id);

bool isDeviceMessage(MessageType type);
QString messageTypeName(MessageType type);

// Empty when a name is not valid, or the device is missing for a device
// message or given for a node message.
QString topicName(const Topic &t);
QString topicName(const QString &group, MessageType type, const QString &edgeNode, const QString &device = {});

// Any well-formed Sparkplug B topic; nullopt for anything else (another
// namespace, STATE, missing or extra levels, a wildcard).
std::optional<Topic> parseTopic(const QString &topic);
// Only NCMD and DCMD, the two a collector accepts.
std::optional<Topic> parseCommandTopic(const QString &topic);

}  // namespace sparkplug

Q_DECLARE_METATYPE(sparkplug::Topic)
