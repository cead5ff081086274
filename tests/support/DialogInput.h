#pragma once

// Typing into the settings dialogs as a user does, under a chosen locale,
// and reading the warning a refused value brings up.

#include <QtTest>

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include <clocale>

// Qt's default locale and the C library's number formats of one locale, for
// the life of the object; "C" and "pt_BR.UTF-8" (decimal comma) are the two
// the settings tests run under.
class NumericLocale
{
public:
    explicit NumericLocale(const QByteArray &name)
    {
        m_ok = std::setlocale(LC_NUMERIC, name.constData()) != nullptr;
        QLocale::setDefault(name == "C" ? QLocale::c() : QLocale(QString::fromLatin1(name).section('.', 0, 0)));
    }
    ~NumericLocale()
    {
        std::setlocale(LC_NUMERIC, "C");
        QLocale::setDefault(QLocale::c());
    }
    NumericLocale(const NumericLocale &) = delete;
    NumericLocale &operator=(const NumericLocale &) = delete;

    // False when the machine lacks the locale (tools/install-deps.sh makes it).
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

inline QList<QByteArray> settingsLocales()
{
    return {"C", "pt_BR.UTF-8"};
}

// The text of the line edit replaced by the typed one.
inline void typeInto(QLineEdit *edit, const QString &text)
{
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Opens the cell's editor with F2, replaces its text and commits it with
// Enter; the view commits on its next turn of the event loop, which this
// waits for. False when no editor opened or it never closed.
inline bool typeIntoCell(QTableWidget *table, int row, int column, const QString &text)
{
    table->setCurrentCell(row, column);
    QTest::keyClick(table, Qt::Key_F2);
    QLineEdit *editor = nullptr;
    for (QLineEdit *candidate : table->viewport()->findChildren<QLineEdit *>()) {
        if (candidate->isVisible())
            editor = candidate;
    }
    if (!editor)
        return false;
    typeInto(editor, text);
    const QPointer<QLineEdit> open(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    return QTest::qWaitFor([&open] { return !open || !open->isVisible(); }, 10000);
}

// The settings warning on screen, or nullptr.
inline QMessageBox *shownMessageBox()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Closes every message box on screen, as the user's "OK" does.
inline void acknowledgeMessageBoxes()
{
    for (int i = 0; i < 10; ++i) {
        QMessageBox *box = shownMessageBox();
        if (!box)
            return;
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }
}
