#pragma once

// The numeric fields of the relay windows (setpoints, trip delay and the
// simulator's temperatures). A relay setting is typed from a settings sheet,
// so a field takes the user's text whole and judges it only at Enter:
// - while typing, no keystroke is dropped, whatever the range, and "," and
//   "." both read as the decimal point, in every locale;
// - Enter: a number in the field's range is rounded to the field's decimals,
//   shown so, and `entered` follows; anything else is refused with a message
//   that names the range, and `entryDropped` follows;
// - Esc, or leaving the field for another one, drops the entry
//   (`entryDropped`) and queues nothing.
// While the user is typing, isTypingInto() is true and the window refresh
// leaves the field alone, however long the pause. Values are shown with a
// point, as every readout of the program is.

#include <QDoubleSpinBox>
#include <QSpinBox>

#include <optional>
#include <utility>

class QFocusEvent;
class QKeyEvent;
class QLineEdit;
class QSlider;

// True while the user is typing into a field (focused or its window in the
// background) and has neither pressed Enter nor left the field.
bool isTypingInto(const QAbstractSpinBox *field);

// The range a user may enter into a field. Its own range is wider while it
// shows a relay's value outside that range.
double entryMinimum(const QAbstractSpinBox *field);
double entryMaximum(const QAbstractSpinBox *field);
// Makes room for a relay's value: outside the entry range the field's range
// widens to hold it exactly, and the field is marked (property
// "outOfRange", red text, a tooltip saying so); back in range both return.
// Entries are still judged by the entry range.
void fitRangeTo(QAbstractSpinBox *field, double value);

// What the two field kinds share; each forwards its events here.
class TypedEntry
{
public:
    // What the refusal message calls the field ("Alarme do sensor 2") and
    // the unit of its range ("°C", "min").
    void describeEntry(const QString &label, const QString &unit);

protected:
    TypedEntry(QAbstractSpinBox *box, QLineEdit *edit);
    virtual ~TypedEntry() = default;

    QValidator::State validateTyped(const QString &text) const;
    std::optional<double> typedNumber(const QString &text) const;
    // Enter or Esc: handled here (true), the rest goes to the spin box.
    bool endsEntry(QKeyEvent *event);
    // A move to another window or a popup keeps the entry; the text must
    // then not meet the spin box's own focus-out, which rewrites it.
    bool keepsEntry(QFocusEvent *event);
    void dropEntryIfTyping();
    void stepped();

    virtual void showEntered(double value) = 0;
    virtual void emitEntered() = 0;
    virtual void emitEntryDropped() = 0;

private:
    void setTyping(bool typing);
    int entryDecimals() const;
    // The text without the field's prefix, suffix and outer blanks.
    QString typedText(const QString &text) const;

    static const TypedEntry *of(const QAbstractSpinBox *field);
    static std::pair<double, double> entryRange(const QAbstractSpinBox *field);
    friend bool isTypingInto(const QAbstractSpinBox *field);
    friend double entryMinimum(const QAbstractSpinBox *field);
    friend double entryMaximum(const QAbstractSpinBox *field);
    friend void fitRangeTo(QAbstractSpinBox *field, double value);

    QAbstractSpinBox *m_box;
    QLineEdit *m_edit;
    QString m_label;
    QString m_unit;
    bool m_typing = false;
    // The range the user may enter, once the field's own range has been
    // widened to show a relay's value outside it.
    std::optional<std::pair<double, double>> m_entryRange;
    bool m_outOfRange = false;
};

// A setpoint with decimals (temperatures, hystereses, simulator temperatures).
class SetpointSpinBox : public QDoubleSpinBox, public TypedEntry
{
    Q_OBJECT

public:
    explicit SetpointSpinBox(QWidget *parent = nullptr);

    QValidator::State validate(QString &text, int &pos) const override;
    double valueFromText(const QString &text) const override;
    QString textFromValue(double value) const override;
    void stepBy(int steps) override;

signals:
    // Enter with an accepted text: value() holds it, rounded.
    void entered();
    // Esc, leaving the field, or a refused text: nothing is to be queued and
    // the field should show the relay's value again.
    void entryDropped();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showEntered(double value) override;
    void emitEntered() override;
    void emitEntryDropped() override;
};

// A setpoint in whole units (the trip delay, minutes).
class SetpointWholeSpinBox : public QSpinBox, public TypedEntry
{
    Q_OBJECT

public:
    explicit SetpointWholeSpinBox(QWidget *parent = nullptr);

    QValidator::State validate(QString &text, int &pos) const override;
    int valueFromText(const QString &text) const override;
    void stepBy(int steps) override;

signals:
    void entered();
    void entryDropped();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showEntered(double value) override;
    void emitEntered() override;
    void emitEntryDropped() override;
};

// The simulator field beside a slider: it shows the slider's temperature
// ("24.0 ºC"; the slider is in tenths), takes a typed one in the slider's
// range, and Enter moves the slider there, which writes it as a drag would.
// It is enabled with its slider. label names it in a refusal ("Simulador S1").
void attachSliderReadout(QSlider *slider, SetpointSpinBox *readout, const QString &label);
