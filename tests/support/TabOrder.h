#pragma once

// The keyboard's way through a window: Tab from its first field, as the
// user presses it, against the fields in reading order (top to bottom, left
// to right in a row).

#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <QtTest>

#include <algorithm>

// The fields reached by Tab from the first one (once around and back to
// it), and the same fields in reading order: equal when the order is right.
struct TabWalk {
    QStringList reached;
    QStringList readingOrder;
};

inline TabWalk walkTabOrder(QWidget *window)
{
    TabWalk walk;
    // What the user reaches with Tab: enabled, shown, taking Tab focus. The
    // line edit inside a combo box or a spin box is its box.
    QList<QWidget *> fields;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const QWidget *parent = w->parentWidget();
        const bool inner = parent && (parent->inherits("QComboBox") || parent->inherits("QAbstractSpinBox"));
        if (w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !inner)
            fields << w;
    }
    if (fields.isEmpty())
        return walk;
    // Where the eye finds a field: a checkable group box is its title.
    const auto height = [](QWidget *w) { return w->inherits("QGroupBox") ? w->fontMetrics().height() : w->height(); };
    const auto place = [&](QWidget *w) { return w->mapTo(window, QPoint(0, height(w) / 2)); };
    // Fields whose middles are less than half a field apart stand in one
    // row, read left to right.
    std::stable_sort(fields.begin(), fields.end(), [&](QWidget *a, QWidget *b) {
        const QPoint pa = place(a), pb = place(b);
        if (qAbs(pa.y() - pb.y()) > qMin(height(a), height(b)) / 2)
            return pa.y() < pb.y();
        return pa.x() < pb.x();
    });
    for (QWidget *w : fields)
        walk.readingOrder << w->objectName();
    walk.readingOrder << fields.first()->objectName();

    fields.first()->setFocus(Qt::TabFocusReason);
    QTest::qWaitFor([&] { return QApplication::focusWidget() == fields.first(); }, 5000);
    walk.reached << fields.first()->objectName();
    for (int i = 1; i <= fields.size(); ++i) {
        QWidget *from = QApplication::focusWidget();
        if (!from)
            break;
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        if (focus && !fields.contains(focus) && focus->parentWidget() && fields.contains(focus->parentWidget()))
            focus = focus->parentWidget();
        walk.reached << (focus ? focus->objectName() : QStringLiteral("(none)"));
    }
    return walk;
}
