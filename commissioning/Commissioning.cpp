#include "Commissioning.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QVariant>

#include "Mapa_RS485.h"
#include "ProtectionTestWindow.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "SetpointField.h"
#include "SettingsWindows.h"
#include "VisualizerApp.h"

QString relayIdentity(const RelayModel &m)
{
    const RelayIndices &ix = *findRelayIndices(m.model);
    QString text = QStringLiteral("%1 no endereço %2").arg(QString::fromLatin1(m.name)).arg(
        Read_Registro_RS485[m.firstIndex].Address.load());
    if (ix.firmware <= m.lastPolledIndex)
        text += QStringLiteral(", firmware %1").arg(Read_Registro_RS485[ix.firmware].Value.load());
    return text;
}

CommissioningTools::CommissioningTools(VisualizerApp &app)
    : m_app(app)
{
}

CommissioningTools::~CommissioningTools() = default;

void CommissioningTools::installMenus()
{
    for (int Device : {EQ_TK3, EQ_TK4, EQ_TK9}) {
        QMainWindow *window = relayWindow(m_app, Device);
        if (!window || !m_app.bindOnce("commissioningMenu" + std::to_string(Device)))
            continue;
        // Before "Ajuda", which stays last.
        auto *menu = new QMenu(QStringLiteral("Comissionamento"), window->menuBar());
        menu->setObjectName(QStringLiteral("menuComissionamento"));
        QAction *help = nullptr;
        for (QAction *entry : window->menuBar()->actions()) {
            if (entry->menu() && entry->text() == QStringLiteral("Ajuda"))
                help = entry;
        }
        window->menuBar()->insertMenu(help, menu);
        auto add = [&](const char *name, const QString &text, void (CommissioningTools::*show)(int)) {
            auto *action = menu->addAction(text);
            action->setObjectName(QString::fromLatin1(name));
            connect(action, &QAction::triggered, this, [this, show, Device] { (this->*show)(Device); });
        };
        add("actionSalvar_Ajustes", QStringLiteral("Salvar ajustes…"), &CommissioningTools::showSave);
        add("actionComparar_Ajustes", QStringLiteral("Comparar ajustes…"), &CommissioningTools::showCompare);
        add("actionRestaurar_Ajustes", QStringLiteral("Restaurar ajustes…"), &CommissioningTools::showRestore);
        menu->addSeparator();
        add("actionTeste_Protecao", QStringLiteral("Teste de proteção guiado…"), &CommissioningTools::showTest);
    }
}

template <typename Window>
Window *windowOf(std::map<int, std::unique_ptr<Window>> &windows, CommissioningTools &tools, int Device)
{
    if (!findRelayModel(Device))
        return nullptr;
    auto &slot = windows[Device];
    if (!slot)
        slot = std::make_unique<Window>(tools, Device);
    return slot.get();
}

SaveSettingsWindow *CommissioningTools::saveWindow(int Device) { return windowOf(m_save, *this, Device); }
CompareSettingsWindow *CommissioningTools::compareWindow(int Device) { return windowOf(m_compare, *this, Device); }
RestoreSettingsWindow *CommissioningTools::restoreWindow(int Device) { return windowOf(m_restore, *this, Device); }
ProtectionTestWindow *CommissioningTools::testWindow(int Device) { return windowOf(m_test, *this, Device); }

void CommissioningTools::showSave(int Device)
{
    if (auto *w = saveWindow(Device))
        w->show();
}

void CommissioningTools::showCompare(int Device)
{
    if (auto *w = compareWindow(Device))
        w->show();
}

void CommissioningTools::showRestore(int Device)
{
    if (auto *w = restoreWindow(Device))
        w->show();
}

void CommissioningTools::showTest(int Device)
{
    if (auto *w = testWindow(Device))
        w->show();
}

SettingRanges CommissioningTools::rangesOf(int Device) const
{
    SettingRanges ranges;
    QMainWindow *window = relayWindow(m_app, Device);
    if (!window)
        return ranges;
    for (const SetpointFieldInfo &f : setpointFieldsOf(Device)) {
        // What may be entered, not what the field shows (it widens for a
        // relay's value outside the range).
        if (auto *field = window->findChild<QAbstractSpinBox *>(f.field))
            ranges[f.index] = {entryMinimum(field), entryMaximum(field)};
    }
    return ranges;
}

QString CommissioningTools::pollingProblem(int Device) const
{
    const RelayModel *m = findRelayModel(Device);
    std::atomic<bool> *selected = m_app.selectionFlag(Device);
    if (!m || !selected)
        return QStringLiteral("Relé desconhecido.");
    if (!m_app.Set_Scan_Equipamento || !*selected)
        return QStringLiteral("O %1 não está sendo lido: selecione-o e pressione Play.").arg(QString::fromLatin1(m->name));
    if (!m_app.linkStatus().up())
        return QStringLiteral("Sem comunicação com os relés no momento.");
    return QString();
}
