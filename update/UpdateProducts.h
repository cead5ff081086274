#pragma once

#include <QString>
#include <QStringList>

// What the self-update client needs to know about one update server.
struct UpdateConfig {
    QString applicationName;
    QString companyName;
    int httpTimeoutMs = 30000;  // a request that stays silent this long fails
    int downloadRetries = 3;    // tries of a package download, never more than 3
    // The slowest transfer a package download waits for: the whole download,
    // all tries together, must end within one time-out per try plus the
    // package's size at this rate. 32 KiB/s is slower than any link a site PC
    // updates over, and a server that trickles bytes just fast enough to beat
    // the time-out no longer holds the windows for as long as it likes.
    int minimumDownloadRate = 32 * 1024;  // bytes per second
    QStringList endpoints;      // tried in order until one answers with a signed release
    QString publicKey;          // Ed25519, 32 bytes as 43 characters of unpadded Base64
};

// One product the program can ask an update server about.
struct ProductIdentity {
    QString name;
    QString version;
    QString channel;
    const UpdateConfig &(*config)();
};

const UpdateConfig &Config_TK();
const UpdateConfig &Config_TK3();
const UpdateConfig &Config_TK4();

const ProductIdentity &Software_TK();
const ProductIdentity &Rele_TK3();
const ProductIdentity &Rele_TK4();
// The TK9 has no server of its own: its releases are published beside the
// TK4's and signed with the TK4 key.
const ProductIdentity &Rele_TK9();

struct UpdateOffer {
    QString title;
    QString question;
};

// The dialog texts offering `available` to a user running `running`.
UpdateOffer updateOfferTexts(const ProductIdentity &product, const QString &running, const QString &available);
