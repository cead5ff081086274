/*
 * Checks the register maps of the TK3, TK4 and TK9: the row tables, the trees built from them, and
 * how the trees follow the register table. Each model has two trees, one on a tab of the combined
 * window and one in a window of its own, and most tests demand the same of both. A value goes from
 * setValue() into Read_Registro_RS485 and reaches a tree on the next call of
 * Manipula_Tela_Apresentacao(), provided the map is enabled and the tree is visible. Tests
 * therefore show the windows, enable the map, write, tick and then compare.
 */
#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "RegisterMapRows.h"
#include "VisualizerApp.h"
#include "ui_Mapa_Variaveis.h"
#include "ui_Mapa_Variaveis_TK3.h"
#include "ui_Mapa_Variaveis_TK4.h"
#include "ui_Mapa_Variaveis_TK9.h"

namespace {

// Both ends are included: range(0, 15) gives 16 numbers. The list is empty when last is below
// first.
QList<int> range(int first, int last)
{
    QList<int> out;
    for (int i = first; i <= last; ++i)
        out << i;
    return out;
}

// Everything a user can see of a tree, one line per row, children indented.
QStringList dumpTree(const QTreeWidget *tree)
{
    QStringList out;
    const QTreeWidgetItem *header = tree->headerItem();
    // The header counts as bold only if all three columns are. The flag is printed as a number,
    // which is why the expected text ends in "bold=1".
    out << QStringLiteral("header %1|%2|%3 bold=%4")
               .arg(header->text(0), header->text(1), header->text(2))
               .arg(header->font(0).bold() && header->font(1).bold() && header->font(2).bold());
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = tree->topLevelItem(i);
        out << QStringLiteral("%1|%2|%3").arg(item->text(0), item->text(1), item->text(2));
        for (int k = 0; k < item->childCount(); ++k) {
            const QTreeWidgetItem *child = item->child(k);
            // For a bit row the font of the value column alone is recorded, and the two leading
            // spaces set it apart from a register row.
            out << QStringLiteral("  %1|%2|%3 bold=%4")
                       .arg(child->text(0), child->text(1), child->text(2))
                       .arg(child->font(2).bold());
        }
    }
    return out;
}

// Zero times gives an empty list, which equals what childValues() returns for a register without
// bit rows.
QStringList repeatedText(const QString &text, int times)
{
    QStringList out;
    for (int i = 0; i < times; ++i)
        out << text;
    return out;
}

// Adds up the direct children of the top-level rows. The trees are two levels deep, a register and
// its bits, so nothing is searched below that.
int bitRows(const QTreeWidget *tree)
{
    int count = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        count += tree->topLevelItem(i)->childCount();
    return count;
}

// Collects the value column of the bit rows in display order. The position in the list is the
// row's place, which need not be the bit's number.
QStringList childValues(const QTreeWidgetItem *item)
{
    QStringList out;
    for (int k = 0; k < item->childCount(); ++k)
        out << item->child(k)->text(2);
    return out;
}

} // namespace

class TestRegisterMaps : public QObject
{
    Q_OBJECT

private:
    // A code other than EQ_TK3 and EQ_TK4 falls through to the TK9, here and in the three lookups
    // below, so callers must pass one of the three models.
    QTreeWidget *combinedTree(int model) const
    {
        Ui_Mapa_Device *ui = m_app->App_Mapa_TK;
        return model == EQ_TK3 ? ui->treeWidget_TK3_Mapa : model == EQ_TK4 ? ui->treeWidget_TK4_Mapa : ui->treeWidget_TK9_Mapa;
    }
    QTreeWidget *modelTree(int model) const
    {
        return model == EQ_TK3   ? m_app->App_Mapa_TK3->treeWidget_TK3_Mapa
               : model == EQ_TK4 ? m_app->App_Mapa_TK4->treeWidget_TK4_Mapa
                                 : m_app->App_Mapa_TK9->treeWidget_TK9_Mapa;
    }
    // This is the box in the combined window. The separate window of each model has its own, which
    // the tests address directly when the difference matters.
    QCheckBox *combinedBox(int model) const
    {
        Ui_Mapa_Device *ui = m_app->App_Mapa_TK;
        return model == EQ_TK3 ? ui->checkBox_TK3_Enable : model == EQ_TK4 ? ui->checkBox_TK4_Enable : ui->checkBox_TK9_Enable;
    }
    QMainWindow *modelWindow(int model) const
    {
        return model == EQ_TK3 ? m_app->Tela_TK3_Mapa : model == EQ_TK4 ? m_app->Tela_TK4_Mapa : m_app->Tela_TK9_Mapa;
    }
    void openAllMaps()
    {
        m_app->Show_Mapa_Device();
        m_app->Show_Mapa_TK3();
        m_app->Show_Mapa_TK4();
        m_app->Show_Mapa_TK9();
    }
    // Opens every map window with the model's tab in front of the combined
    // one: the trees shown are the ones the tick keeps up to date.
    void showMapsOf(int model)
    {
        openAllMaps();
        QTabWidget *tabs = m_app->App_Mapa_TK->tabWidget;
        for (int i = 0; i < tabs->count(); ++i) {
            // Finds the page by looking for the tree inside it, so the helper does not depend on
            // the order of the tabs.
            if (tabs->widget(i)->isAncestorOf(combinedTree(model)))
                tabs->setCurrentIndex(i);
        }
        // A failure here marks the test as failed but returns only from this helper, so the
        // calling test still runs on.
        QVERIFY(combinedTree(model)->isVisible() && modelTree(model)->isVisible());
    }
    // Takes the index in the table and not the register's address: the first TK9 register has
    // address 0 but slot 44.
    void setValue(int slot, int value) { Read_Registro_RS485[static_cast<std::size_t>(slot)].Value = value; }

private slots:
    // Keeps the point as decimal sign whatever the machine's settings are, as the expected texts
    // such as "25.3" need it.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void init()
    {
        // The register table lives outside the application, so values written by an earlier test
        // would otherwise still be there.
        resetRegisterTables();
        Conf_Port_Comm().reset();
        m_app = new VisualizerApp;
        // From here on the display is refreshed only when a test calls the tick itself, which lets
        // it check the state before and after.
        m_app->timer->stop();
    }

    void cleanup()
    {
        delete m_app;
        m_app = nullptr;
    }

    void rowTables_listTheDocumentedRegistersInOrder_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QList<int>>("addresses");
        QTest::addColumn<QList<int>>("slotList");
        QTest::addColumn<int>("bitRows");

        // Sixteen addresses go with slots 0 to 15, one slot each in the same order. The last
        // figure is the number of bit rows in the whole map.
        QTest::newRow("TK3") << EQ_TK3 << QList<int>{1, 2, 3, 9, 10, 11, 12, 18, 29, 30, 31, 42, 45, 46, 47, 49}
                             << range(0, 15) << 19;
        QTest::newRow("TK4") << EQ_TK4
                             << QList<int>{1,  2,  3,  4,  9,  10, 11, 12, 13, 18, 19, 20, 21,
                                           22, 27, 28, 29, 30, 31, 32, 42, 45, 46, 47, 48, 49}
                             << range(17, 42) << 31;
        // No register 29 between the ventilation groups; the countdown status
        // (122, slot 96) is listed before the trip status (121, slot 95).
        QTest::newRow("TK9") << EQ_TK9
                             << (range(0, 28) + range(30, 40) + QList<int>{69} + range(100, 108) +
                                 QList<int>{120, 122, 121, 123, 124, 125})
                             << (range(44, 94) + QList<int>{96, 95, 97, 98, 99}) << 71;
    }

    void rowTables_listTheDocumentedRegistersInOrder()
    {
        QFETCH(int, model);
        QFETCH(QList<int>, addresses);
        QFETCH(QList<int>, slotList);
        QFETCH(int, bitRows);
        const RegisterMapRows *map = findRegisterMapRows(model);
        // Has to come before the loop, because the lookup returns null for an unknown model and
        // the loop reads through the pointer.
        QVERIFY(map);
        QList<int> gotAddresses, gotSlots;
        for (const MapRow &row : map->rows) {
            gotAddresses << row.address;
            gotSlots << row.slot;
            // The row's slot holds the same register in the profile.
            QCOMPARE(Read_Registro_RS485[static_cast<std::size_t>(row.slot)].Registry.load(), row.address);
        }
        // Whole lists are compared, so a missing, additional or swapped row fails as well as a
        // wrong number.
        QCOMPARE(gotAddresses, addresses);
        QCOMPARE(gotSlots, slotList);
        QCOMPARE(map->bitRowCount(), bitRows);
        // The argument is a model code. One that belongs to no model has to give null and not some
        // other model's rows.
        QVERIFY(!findRegisterMapRows(4));
    }

    void trees_showTheRowsOfTheirModel_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("bitRows");
        // The row counts match the lengths of the address lists in the table test above: 16, 26
        // and 56.
        QTest::newRow("TK3") << EQ_TK3 << 16 << 19;
        QTest::newRow("TK4") << EQ_TK4 << 26 << 31;
        QTest::newRow("TK9") << EQ_TK9 << 56 << 71;
    }

    void trees_showTheRowsOfTheirModel()
    {
        QFETCH(int, model);
        QFETCH(int, rows);
        QFETCH(int, bitRows);
        for (QTreeWidget *tree : {combinedTree(model), modelTree(model)}) {
            QCOMPARE(tree->topLevelItemCount(), rows);
            // The fetched variable hides the function of the same name, so the call needs the
            // leading colons.
            QCOMPARE(::bitRows(tree), bitRows);
            QVERIFY(tree->alternatingRowColors());
            QCOMPARE(tree->header()->defaultSectionSize(), 80);
        }
    }

    void trees_ofOneModelAreIdenticalInBothWindows_data()
    {
        QTest::addColumn<int>("model");
        QTest::newRow("TK3") << EQ_TK3;
        QTest::newRow("TK4") << EQ_TK4;
        QTest::newRow("TK9") << EQ_TK9;
    }

    void trees_ofOneModelAreIdenticalInBothWindows()
    {
        QFETCH(int, model);
        // Both trees have to be visible, or the tick further down would leave them as they are and
        // the second comparison would prove nothing new.
        showMapsOf(model);
        QCOMPARE(dumpTree(combinedTree(model)), dumpTree(modelTree(model)));
        // The switches are set directly, without the check boxes. Together with the change of bus
        // mode, the tick now rewrites both the values and the addresses before the trees are
        // compared again.
        Set_Mapa_TK3 = Set_Mapa_TK4 = Set_Mapa_TK9 = true;
        m_app->Set_Scan_Equipamento_Serial = false;
        m_app->Manipula_Tela_Apresentacao();
        QCOMPARE(dumpTree(combinedTree(model)), dumpTree(modelTree(model)));
    }

    void trees_carryTheDocumentedTexts()
    {
        QTreeWidget *tk3 = modelTree(EQ_TK3);
        QCOMPARE(dumpTree(tk3).first(), QString("header Endereço|Descrição|Valor bold=1"));
        QCOMPARE(dumpTree(tk3).at(1), QString("1|Temperatura de alarme do sensor 1|0"));
        // Row 12 of the TK3 is register 45, the thirteenth in its address list.
        QTreeWidgetItem *alarm = tk3->topLevelItem(12);
        QCOMPARE(alarm->text(1), QString("Status Alarme"));
        // Only bits with a meaning get a row, so the fourth child is bit 8 and not bit 3.
        QCOMPARE(alarm->child(3)->text(0), QString("Bit 8"));
        QCOMPARE(alarm->child(3)->text(1), QString("Relé de Alarme de temperatura alta acionado"));

        // The TK4 forced-ventilation row shows bit 0 itself and lists no bits.
        QTreeWidgetItem *resf4 = modelTree(EQ_TK4)->topLevelItem(15);
        QCOMPARE(resf4->text(1), QString("Registro - Ventilação forçada"));
        QCOMPARE(resf4->text(2), QString("Desligado"));
        QCOMPARE(resf4->childCount(), 0);
        QTreeWidgetItem *cooling = modelTree(EQ_TK4)->topLevelItem(24);
        QCOMPARE(cooling->child(5)->text(0) + " " + cooling->child(5)->text(1),
                 QString("Bit 5 Refrigerador acionado pelo exercício de ventilação"));

        QTreeWidget *tk9 = modelTree(EQ_TK9);
        // Up to row 28 the row number equals the register address. Register 29 does not exist, so
        // from row 29 to row 39 the address is one higher: row 37 below is register 38.
        QCOMPARE(tk9->topLevelItem(20)->text(1),
                 QString("Temperatura de acionamento do 1º grupo de ventilação do sensor 1"));
        QCOMPARE(tk9->topLevelItem(37)->text(1),
                 QString("Temperatura de acionamento do 2º grupo de ventilação do sensor 9"));
        // Rows 51 and 52 are registers 122 and 121, in that order; the two texts would change
        // places if the table were sorted by address.
        QCOMPARE(tk9->topLevelItem(51)->text(1), QString("Status de Contagem para Desligamento"));
        QCOMPARE(tk9->topLevelItem(52)->text(1), QString("Status dos Desligamentos"));
        QTreeWidgetItem *group1 = tk9->topLevelItem(53);
        QCOMPARE(group1->text(1), QString("Status do 1° Grupo de Ventilação"));
        QCOMPARE(group1->child(9)->text(0) + " " + group1->child(9)->text(1),
                 QString("Bit 15 1° Grupo de Ventilação acionado"));
        // Unlike the TK4's row, this one shows its register as a number and lists the two groups
        // as bits.
        QTreeWidgetItem *resf9 = tk9->topLevelItem(39);
        QCOMPARE(resf9->text(2), QString("0"));
        QCOMPARE(resf9->child(0)->text(0) + " " + resf9->child(0)->text(1), QString("Bit 0 Ventilação Grupo 1"));
        QCOMPARE(resf9->child(1)->text(0) + " " + resf9->child(1)->text(1), QString("Bit 1 Ventilação Grupo 2"));
        QCOMPARE(tk9->topLevelItem(55)->child(9)->text(1), QString("Relé de Falha Acionado"));
    }

    void startUp_showsAddressesAndInitialValuesWhileNoMapIsEnabled()
    {
        // The trees are made visible first, so that the disabled maps are the reason why the tick
        // changes no value, and not hidden windows.
        openAllMaps();
        m_app->Manipula_Tela_Apresentacao();
        // The table holds the defaults (1400, 511, ...), yet nothing is shown.
        for (int model : {EQ_TK3, EQ_TK4, EQ_TK9}) {
            for (QTreeWidget *tree : {combinedTree(model), modelTree(model)}) {
                for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                    const QString value = tree->topLevelItem(i)->text(2);
                    // "Desligado" is allowed besides "0" because the TK4's forced-ventilation row
                    // starts with that word in place of a number.
                    QVERIFY2(value == "0" || value == "Desligado", qPrintable(value));
                    QCOMPARE(childValues(tree->topLevelItem(i)), repeatedText("Desligado", tree->topLevelItem(i)->childCount()));
                }
            }
        }
        // In the initial bus mode the first column holds register addresses, which start at 0 for
        // the TK9 and at 1 for the other two.
        QCOMPARE(modelTree(EQ_TK9)->topLevelItem(0)->text(0), QString("0"));
        QCOMPARE(modelTree(EQ_TK3)->topLevelItem(0)->text(0), QString("1"));
    }

    void opening_setsColumnWidthsAndCentresValues()
    {
        m_app->Show_Mapa_TK4();
        QTreeWidget *tree = modelTree(EQ_TK4);
        QCOMPARE(tree->columnWidth(0), 80);
        QVERIFY(tree->columnWidth(1) >= 380);  // as wide as its longest description
        QVERIFY(tree->columnWidth(2) >= 80);  // the last column takes the rest of the width
        // Row 25 is the last of the TK4's 26 rows, so the alignment has been applied down to the
        // end of the tree.
        QCOMPARE(tree->topLevelItem(25)->textAlignment(2), int(Qt::AlignCenter));
        QVERIFY(m_app->Tela_TK4_Mapa->isVisible());
        m_app->App_Mapa_TK4->action_Fechar->trigger();
        QVERIFY(!m_app->Tela_TK4_Mapa->isVisible());

        m_app->Show_Mapa_Device();
        QCOMPARE(m_app->App_Mapa_TK->tabWidget->currentIndex(), 0);
        QCOMPARE(m_app->App_Mapa_TK->tabWidget->tabText(2), QString("Relé de Proteção Térmica TK9"));
        m_app->Show_Mapa_TK9();
        // The TK9 tab is still behind the first one at this point, yet its description column
        // already has the same width as in the separate window.
        QCOMPARE(combinedTree(EQ_TK9)->columnWidth(1), modelTree(EQ_TK9)->columnWidth(1));
        m_app->App_Mapa_TK->actionExit->trigger();
        QVERIFY(!m_app->Tela_Device_Mapa->isVisible());
    }

    // Every description, bit rows included, fits its column, and the window
    // opens wide enough to show the column whole: the TK9's ventilation
    // rows ("... do 1º grupo de ventilação do sensor 9") were cut short.
    void descriptions_fitTheirColumnAndTheWindow_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("combined");
        for (int model : {EQ_TK3, EQ_TK4, EQ_TK9}) {
            const QByteArray name = model == EQ_TK3 ? "TK3" : model == EQ_TK4 ? "TK4" : "TK9";
            // Gives six data rows, two for each model, so that a failure names both the model and
            // the window it happened in.
            QTest::addRow("%s window", name.constData()) << model << false;
            QTest::addRow("%s tab of Mapa Device", name.constData()) << model << true;
        }
    }

    void descriptions_fitTheirColumnAndTheWindow()
    {
        QFETCH(int, model);
        QFETCH(bool, combined);
        QMainWindow *window = nullptr;
        QTreeWidget *tree = nullptr;
        if (combined) {
            m_app->Show_Mapa_Device();
            window = m_app->Tela_Device_Mapa;
            tree = combinedTree(model);
            QTabBar *tabs = m_app->App_Mapa_TK->tabWidget->tabBar();
            const int page = model == EQ_TK3 ? 0 : model == EQ_TK4 ? 1 : 2;
            // The page is brought up with a click on its tab, as a user would do it, so the layout
            // work tied to a change of tab takes place.
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(page).center());
            QCOMPARE(m_app->App_Mapa_TK->tabWidget->currentIndex(), page);
        } else {
            if (model == EQ_TK3)
                m_app->Show_Mapa_TK3();
            else if (model == EQ_TK4)
                m_app->Show_Mapa_TK4();
            else
                m_app->Show_Mapa_TK9();
            window = modelWindow(model);
            tree = modelTree(model);
        }
        // Sizes are final only once the window is on screen; measuring earlier could compare
        // against a width that is still going to change.
        QVERIFY(QTest::qWaitForWindowExposed(window));

        QString longest;
        int widest = 0;
        const auto measure = [&](const QTreeWidgetItem *item) {
            // An item may carry a font of its own, and a bold one is wider. Without one the tree's
            // font is what the text is drawn in.
            const QFont font = item->data(1, Qt::FontRole).isValid() ? item->font(1) : tree->font();
            // Fractions count: the view elides a text a fraction too wide.
            const int width = qCeil(QFontMetricsF(font).horizontalAdvance(item->text(1)));
            // Keeps the widest text together with its width, so that a failure can name the
            // description that does not fit.
            if (width > widest) {
                widest = width;
                longest = item->text(1);
            }
        };
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            measure(tree->topLevelItem(i));
            for (int k = 0; k < tree->topLevelItem(i)->childCount(); ++k)
                measure(tree->topLevelItem(i)->child(k));
        }
        QVERIFY2(tree->columnWidth(1) >= widest,
                 qPrintable(QString("%1 px for \"%2\" (%3 px)").arg(tree->columnWidth(1)).arg(longest).arg(widest)));
        // Drawn whole: the style keeps a margin on either side of a cell's
        // text and elides what does not fit between them.
        const int margin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
        // elidedText() returns the text unchanged if it fits and otherwise shortens it with an
        // ellipsis. With a margin of 3, a column of 400 pixels leaves 394 for the text.
        const QString drawn = tree->fontMetrics().elidedText(longest, Qt::ElideRight, tree->columnWidth(1) - 2 * margin);
        QCOMPARE(drawn, longest);

        // The column is on show whole, without scrolling sideways.
        QTRY_VERIFY(tree->isVisible());
        // The right edge of the description column, counted from the left of the content: with 80
        // pixels for the addresses and 400 for the descriptions it is 480, which the view must be
        // able to hold.
        const int columnRight = tree->header()->sectionPosition(1) + tree->columnWidth(1);
        QVERIFY2(columnRight <= tree->viewport()->width(),
                 qPrintable(QString("column ends at %1, view is %2 wide").arg(columnRight).arg(tree->viewport()->width())));
        // A maximum of 0 means that there is nothing to scroll to.
        QCOMPARE(tree->horizontalScrollBar()->maximum(), 0);
        // The tree may fit its own view and still be cut off by a scroll area around it, so the
        // parents are examined up to the window.
        for (QWidget *w = tree->parentWidget(); w; w = w->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(w))
                QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
        }
    }

    void values_areFormattedByKind_data()
    {
        QTest::addColumn<int>("model");
        // The row is the position in the tree and the slot the index in the register table. Both
        // have to name the same register, or the value would turn up in another row.
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("slot");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("bits");

        // TK9 temperatures are stored in tenths with 1000 added: (995 - 1000) / 10 = -0.5. The
        // setpoint in the next row gives (2400 - 1000) / 10 = 140.0.
        QTest::newRow("TK9 temperature below zero") << EQ_TK9 << 41 << int(Read_TK9_TEMP_S1) << 995 << "-0.5" << QStringList{};
        QTest::newRow("TK9 alarm setpoint carries the offset") << EQ_TK9 << 0 << int(Read_TK9_ATA_S1) << 2400 << "140.0" << QStringList{};
        // A hysteresis is a difference between temperatures, so only the division by ten applies:
        // 100 gives 10.0 and not -90.0.
        QTest::newRow("TK9 hysteresis has no offset") << EQ_TK9 << 9 << int(Read_TK9_HDA) << 100 << "10.0" << QStringList{};
        QTest::newRow("TK9 ventilation hysteresis") << EQ_TK9 << 38 << int(Read_TK9_HDR) << 50 << "5.0" << QStringList{};
        // The TK4 stores its temperatures without an offset, so 1400 is 140.0 here, while a TK9
        // would show the same number as 40.0.
        QTest::newRow("TK4 alarm setpoint") << EQ_TK4 << 0 << int(Read_TK4_ATA_S1) << 1400 << "140.0" << QStringList{};
        QTest::newRow("TK3 temperature") << EQ_TK3 << 9 << int(Read_TK3_TEMP_S2) << 253 << "25.3" << QStringList{};
        QTest::newRow("TK3 trip delay is a number") << EQ_TK3 << 7 << int(Read_TK3_TRD) << 12 << "12" << QStringList{};
        QTest::newRow("TK4 forced ventilation on") << EQ_TK4 << 15 << int(Read_TK4_RESF) << 1 << "Ligado" << QStringList{};
        // The value 2 has bit 1 set and bit 0 clear, so a test for "not zero" would wrongly show
        // "Ligado".
        QTest::newRow("TK4 forced ventilation reads bit 0 only") << EQ_TK4 << 15 << int(Read_TK4_RESF) << 2 << "Desligado" << QStringList{};
        // 511 is 2^9 - 1, the nine lowest bits set, one for each of the nine bit rows.
        QTest::newRow("TK9 all sensors enabled")
            << EQ_TK9 << 40 << int(Read_TK9_ST_SEN) << 511 << "511" << repeatedText("Ligado", 9);
        // 32768 is bit 15 alone, which is the tenth and last bit row. This also covers the top bit
        // of a 16-bit register, which must not turn the number negative.
        QTest::newRow("TK9 alarm relay bit 15 only")
            << EQ_TK9 << 50 << int(Read_TK9_ST_ATA) << 32768 << "32768"
            << QStringList{"Desligado", "Desligado", "Desligado", "Desligado", "Desligado", "Desligado", "Desligado", "Desligado", "Desligado", "Ligado"};
        QTest::newRow("TK9 both forced groups") << EQ_TK9 << 39 << int(Read_TK9_RESF) << 3 << "3" << QStringList{"Ligado", "Ligado"};
        // 32 + 256 = 288. Bit 5 is the sixth row and bit 8 the seventh, because bits 6 and 7 have
        // no row.
        QTest::newRow("TK4 cooling by exercise and relay")
            << EQ_TK4 << 24 << int(Read_TK4_ST_TAR) << (BIT_5 | BIT_8) << "288"
            << QStringList{"Desligado", "Desligado", "Desligado", "Desligado", "Desligado", "Ligado", "Ligado"};
    }

    void values_areFormattedByKind()
    {
        QFETCH(int, model);
        QFETCH(int, row);
        QFETCH(int, slot);
        QFETCH(int, value);
        QFETCH(QString, shown);
        QFETCH(QStringList, bits);
        showMapsOf(model);
        // Only the combined window's box is checked, and both trees are expected to follow. The
        // value is written afterwards, so it is the tick that brings it in.
        combinedBox(model)->setChecked(true);
        setValue(slot, value);
        m_app->Manipula_Tela_Apresentacao();
        for (QTreeWidget *tree : {combinedTree(model), modelTree(model)}) {
            QCOMPARE(tree->topLevelItem(row)->text(2), shown);
            QCOMPARE(childValues(tree->topLevelItem(row)), bits);
        }
    }

    void formatMapValue_handlesTheExtremes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        // The value equal to the offset is zero degrees. One less gives -0.1, where the sign must
        // survive although the whole part is 0.
        QTest::newRow("TK9 zero degrees") << int(MapValueKind::Temperature) << 1000 << 1000 << "0.0";
        QTest::newRow("TK9 a tenth below zero") << int(MapValueKind::Temperature) << 1000 << 999 << "-0.1";
        QTest::newRow("TK9 register zero") << int(MapValueKind::Temperature) << 1000 << 0 << "-100.0";
        QTest::newRow("largest register") << int(MapValueKind::Temperature) << 0 << 65535 << "6553.5";
        // For a plain number the offset is ignored: 65535 stays 65535 in spite of the 1000 passed
        // along.
        QTest::newRow("number") << int(MapValueKind::Number) << 1000 << 65535 << "65535";
    }

    void formatMapValue_handlesTheExtremes()
    {
        QFETCH(int, kind);
        QFETCH(int, offset);
        QFETCH(int, value);
        QFETCH(QString, text);
        // The kind travels through the test data as an int and is turned back into the enumeration
        // here.
        QCOMPARE(formatMapValue(static_cast<MapValueKind>(kind), offset, value), text);
    }

    // Checking one TK9 box fills both TK9 trees; unchecking the other box
    // stops both, although the first box stays checked.
    void enableSwitch_followsTheBoxChangedLast()
    {
        showMapsOf(EQ_TK9);
        // With the offset of 1000 this reads as 30.0 in both trees.
        setValue(Read_TK9_TEMP_S1, 1300);
        m_app->App_Mapa_TK->checkBox_TK9_Enable->setChecked(true);
        QVERIFY(Set_Mapa_TK9);
        m_app->Manipula_Tela_Apresentacao();
        QCOMPARE(combinedTree(EQ_TK9)->topLevelItem(41)->text(2), QString("30.0"));
        QCOMPARE(modelTree(EQ_TK9)->topLevelItem(41)->text(2), QString("30.0"));
        QCOMPARE(combinedTree(EQ_TK3)->topLevelItem(8)->text(2), QString("0"));  // TK3 not enabled

        // This box starts unchecked, and unchecking it then would change nothing and send no
        // signal. It is checked first so that unchecking it is a real change.
        m_app->App_Mapa_TK9->checkBox_TK9_Enable->setChecked(true);
        m_app->App_Mapa_TK9->checkBox_TK9_Enable->setChecked(false);
        QVERIFY(!Set_Mapa_TK9);
        QVERIFY(m_app->App_Mapa_TK->checkBox_TK9_Enable->isChecked());
        // Would show as 40.0 if the map were still followed. Both trees keep 30.0, so switching
        // off freezes the last values and does not clear them.
        setValue(Read_TK9_TEMP_S1, 1400);
        m_app->Manipula_Tela_Apresentacao();
        QCOMPARE(combinedTree(EQ_TK9)->topLevelItem(41)->text(2), QString("30.0"));
        QCOMPARE(modelTree(EQ_TK9)->topLevelItem(41)->text(2), QString("30.0"));

        // Each code reads its own box; an unknown code changes nothing.
        m_app->App_Mapa_TK3->checkBox_TK3_Enable->setChecked(true);
        QVERIFY(Set_Mapa_TK3);
        // The model's own code reads the box in the combined window, even though the switch had
        // just been turned on from the separate window.
        m_app->Habilita_Desabilita_Mapa_Variaveis(EQ_TK3);  // the combined box is unchecked
        QVERIFY(!Set_Mapa_TK3);
        m_app->App_Mapa_TK4->checkBox_TK4_Enable->setChecked(true);
        QVERIFY(Set_Mapa_TK4);
        // The code 9 belongs to no box, so the TK4 stays enabled and the other two stay off.
        m_app->Habilita_Desabilita_Mapa_Variaveis(9);
        QVERIFY(Set_Mapa_TK4 && !Set_Mapa_TK3 && !Set_Mapa_TK9);
    }

    // The tick leaves hidden trees alone: a closed window or a tab behind
    // another shows the values of the moment it is brought up, and a map
    // switched off while hidden keeps the values of the moment it was
    // switched off, as a shown one does.
    void hiddenTrees_areBroughtUpToDateWhenShown()
    {
        // Puts the TK3 tab in front, which hides the TK9 tree on its tab. The TK9's separate
        // window was opened as well and is hidden two lines below.
        showMapsOf(EQ_TK3);
        m_app->App_Mapa_TK->checkBox_TK9_Enable->setChecked(true);
        m_app->Tela_TK9_Mapa->hide();
        setValue(Read_TK9_TEMP_S1, 1300);
        // Changes the address column too, so the test covers both columns that a hidden tree may
        // lag behind in.
        m_app->Set_Scan_Equipamento_Serial = false;
        m_app->Manipula_Tela_Apresentacao();
        for (QTreeWidget *tree : {combinedTree(EQ_TK9), modelTree(EQ_TK9)}) {
            QCOMPARE(tree->topLevelItem(41)->text(2), QString("0"));
            QCOMPARE(tree->topLevelItem(0)->text(0), QString("0"));
        }

        // No tick follows this call, so showing the trees must itself bring in 30.0 and the slot
        // number 44.
        showMapsOf(EQ_TK9);
        for (QTreeWidget *tree : {combinedTree(EQ_TK9), modelTree(EQ_TK9)}) {
            QCOMPARE(tree->topLevelItem(41)->text(2), QString("30.0"));
            QCOMPARE(tree->topLevelItem(0)->text(0), QString("44"));
        }

        // The TK9 tab remains in front in the combined window, so from here one tree is visible
        // and the other hidden.
        m_app->Tela_TK9_Mapa->hide();
        setValue(Read_TK9_TEMP_S1, 1400);
        m_app->Manipula_Tela_Apresentacao();
        // The hidden tree missed the tick with 1400 and has to take that value over now, before
        // 1500 is written. Both trees then show 40.0 and not 50.0.
        m_app->App_Mapa_TK->checkBox_TK9_Enable->setChecked(false);
        setValue(Read_TK9_TEMP_S1, 1500);
        m_app->Manipula_Tela_Apresentacao();
        showMapsOf(EQ_TK9);
        for (QTreeWidget *tree : {combinedTree(EQ_TK9), modelTree(EQ_TK9)})
            QCOMPARE(tree->topLevelItem(41)->text(2), QString("40.0"));
    }

    void addressColumn_showsSlotsBehindATcpGateway_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("tcp");
        // On the serial bus the column shows the register's address, behind a TCP gateway the
        // index of its slot. For the TK9's first row these are 0 and 44.
        QTest::newRow("TK9 alarm setpoint 1") << EQ_TK9 << 0 << "0" << "44";
        QTest::newRow("TK3 alarm setpoint 1") << EQ_TK3 << 0 << "1" << "0";
        QTest::newRow("TK9 countdown status") << EQ_TK9 << 51 << "122" << "96";
        QTest::newRow("TK9 trip status") << EQ_TK9 << 52 << "121" << "95";
        QTest::newRow("TK9 forced ventilation") << EQ_TK9 << 39 << "40" << "83";
        QTest::newRow("TK4 forced ventilation") << EQ_TK4 << 15 << "28" << "32";
    }

    void addressColumn_showsSlotsBehindATcpGateway()
    {
        QFETCH(int, model);
        QFETCH(int, row);
        QFETCH(QString, serial);
        QFETCH(QString, tcp);
        showMapsOf(model);
        // Addresses follow the bus mode whether or not the map is enabled.
        m_app->Set_Scan_Equipamento_Serial = false;
        m_app->Manipula_Tela_Apresentacao();
        for (QTreeWidget *tree : {combinedTree(model), modelTree(model)}) {
            QCOMPARE(tree->topLevelItem(row)->text(0), tcp);
            // Rows without bits have no child to look at. Where there are some, their labels must
            // not be renumbered along with the address.
            if (tree->topLevelItem(row)->childCount() > 0)
                QCOMPARE(tree->topLevelItem(row)->child(0)->text(0), QString("Bit 0"));
        }
        // Going back to serial must bring the original addresses back, so the change of mode works
        // in both directions.
        m_app->Set_Scan_Equipamento_Serial = true;
        m_app->Manipula_Tela_Apresentacao();
        for (QTreeWidget *tree : {combinedTree(model), modelTree(model)})
            QCOMPARE(tree->topLevelItem(row)->text(0), serial);
    }

private:
    // Created in init() for each test or data row and deleted in cleanup(), so windows, tabs and
    // check boxes start from their initial state.
    VisualizerApp *m_app = nullptr;
};

QTEST_MAIN(TestRegisterMaps)
#include "tst_register_maps.moc"
