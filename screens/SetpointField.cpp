#include "SetpointField.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QSlider>
#include <QVariant>
#include <QtMath>

#include <algorithm>

#include "Defaut_Setup.h"
#include "RealText.h"
#include "WriteLog.h"

namespace {

// The field's own range: its entry range, or wider while it shows a
// relay's value outside that.
std::pair<double, double> ownRange(const QAbstractSpinBox *field)
{
    if (const auto *box = qobject_cast<const QDoubleSpinBox *>(field))
        return {box->minimum(), box->maximum()};
    if (const auto *box = qobject_cast<const QSpinBox *>(field))
        return {box->minimum(), box->maximum()};
    return {field->property("minimum").toDouble(), field->property("maximum").toDouble()};
}

void setOwnRange(QAbstractSpinBox *field, double low, double high)
{
    if (auto *box = qobject_cast<QDoubleSpinBox *>(field))
        box->setRange(low, high);
    else if (auto *box = qobject_cast<QSpinBox *>(field))
        box->setRange(qRound(low), qRound(high));
}

int ownDecimals(const QAbstractSpinBox *field)
{
    const auto *box = qobject_cast<const QDoubleSpinBox *>(field);
    return box ? box->decimals() : 0;
}

} // namespace

// The fields' state lives in the fields themselves: the window refresh asks
// for it of every field each tick, and a dynamic property is found by name
// only after a scan of every property of the class.
const TypedEntry *TypedEntry::of(const QAbstractSpinBox *field)
{
    return dynamic_cast<const TypedEntry *>(field);
}

bool isTypingInto(const QAbstractSpinBox *field)
{
    const TypedEntry *entry = TypedEntry::of(field);
    return entry && entry->m_typing;
}

// ---- TypedEntry ----

TypedEntry::TypedEntry(QAbstractSpinBox *box, QLineEdit *edit)
    : m_box(box)
    , m_edit(edit)
{
    // textEdited comes from the user's keys only, never from a refresh.
    QObject::connect(edit, &QLineEdit::textEdited, box, [this] { setTyping(true); });
}

void TypedEntry::describeEntry(const QString &label, const QString &unit)
{
    m_label = label;
    m_unit = unit;
}

void TypedEntry::setTyping(bool typing)
{
    m_typing = typing;
}

int TypedEntry::entryDecimals() const
{
    return ownDecimals(m_box);
}

QString TypedEntry::typedText(const QString &text) const
{
    QString number = text;
    const QString prefix = m_box->property("prefix").toString();
    const QString suffix = m_box->property("suffix").toString();
    // Removed only if still there, because the user may have deleted part of it: with the suffix "
    // ºC", both "24.0 ºC" and "24.0" give "24.0".
    if (!prefix.isEmpty() && number.startsWith(prefix))
        number.remove(0, prefix.size());
    if (!suffix.isEmpty() && number.endsWith(suffix))
        number.chop(suffix.size());
    return number.trimmed();
}

std::optional<double> TypedEntry::typedNumber(const QString &text) const
{
    return parseSettingNumber(typedText(text).toStdString());
}

// Never Invalid: a keystroke that would leave the range is kept, and Enter
// judges the whole text. Text in range is Acceptable so that the value
// follows the typing (each change marks the register, as before).
QValidator::State TypedEntry::validateTyped(const QString &text) const
{
    const std::optional<double> value = typedNumber(text);
    const double minimum = entryMinimum(m_box);
    const double maximum = entryMaximum(m_box);
    if (value && *value >= minimum && *value <= maximum)
        return QValidator::Acceptable;
    return QValidator::Intermediate;
}

bool TypedEntry::endsEntry(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        setTyping(false);
        const SettingField field{m_label, entryMinimum(m_box), entryMaximum(m_box), m_unit, entryDecimals()};
        const std::optional<double> accepted = acceptSetting(m_box, typedText(m_box->text()), field);
        m_box->selectAll();
        if (!accepted) {
            emitEntryDropped();
            return true;
        }
        showEntered(*accepted);
        emitEntered();
        return true;
    }
    if (key == Qt::Key_Escape) {
        event->accept();
        setTyping(false);
        emitEntryDropped();
        m_box->selectAll();
        return true;
    }
    return false;
}

bool TypedEntry::keepsEntry(QFocusEvent *event)
{
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        return false;
    // The inner line edit still hears of it (cursor blink, selection).
    QCoreApplication::sendEvent(m_edit, event);
    return true;
}

void TypedEntry::dropEntryIfTyping()
{
    // Passing through a field without typing emits nothing. It also makes a second call harmless
    // when hiding and losing the focus come together.
    if (!isTypingInto(m_box))
        return;
    setTyping(false);
    emitEntryDropped();
}

// Arrows, Page keys, the wheel and the step buttons change the text as the
// keys do; only while the field has the focus is that an entry in progress.
void TypedEntry::stepped()
{
    if (m_box->hasFocus())
        setTyping(true);
}

// ---- Values outside the entry range ----

std::pair<double, double> TypedEntry::entryRange(const QAbstractSpinBox *field)
{
    const TypedEntry *entry = of(field);
    return entry && entry->m_entryRange ? *entry->m_entryRange : ownRange(field);
}

double entryMinimum(const QAbstractSpinBox *field)
{
    return TypedEntry::entryRange(field).first;
}

double entryMaximum(const QAbstractSpinBox *field)
{
    return TypedEntry::entryRange(field).second;
}

void fitRangeTo(QAbstractSpinBox *field, double value)
{
    auto *entry = const_cast<TypedEntry *>(TypedEntry::of(field));
    if (!entry)
        return;
    const auto [minimum, maximum] = entry->m_entryRange.value_or(ownRange(field));
    const bool outside = value < minimum || value > maximum;
    if (!outside && !entry->m_outOfRange)
        return;
    entry->m_entryRange = std::make_pair(minimum, maximum);
    const double low = outside ? std::min(minimum, value) : minimum;
    const double high = outside ? std::max(maximum, value) : maximum;
    setOwnRange(field, low, high);
    entry->m_outOfRange = outside;
    // Kept as a property too, for whoever inspects the field.
    field->setProperty("outOfRange", outside);
    if (outside) {
        const int decimals = ownDecimals(field);
        setUnmarkedLook(field, QStringLiteral("color: rgb(200, 0, 0);"),
                        QStringLiteral("O relé guarda %1, fora da faixa deste ajuste (%2 a %3)")
                            .arg(QLocale().toString(value, 'f', decimals), QLocale().toString(minimum, 'f', decimals),
                                 QLocale().toString(maximum, 'f', decimals)));
    } else {
        setUnmarkedLook(field, QString(), QString());
    }
}

// ---- SetpointSpinBox ----

SetpointSpinBox::SetpointSpinBox(QWidget *parent)
    : QDoubleSpinBox(parent)
    , TypedEntry(this, lineEdit())
{
}

QValidator::State SetpointSpinBox::validate(QString &text, int &) const
{
    return validateTyped(text);
}

double SetpointSpinBox::valueFromText(const QString &text) const
{
    // Text that is not yet a number, such as a lone "-", keeps the current value instead of
    // jumping to 0.
    return typedNumber(text).value_or(value());
}

QString SetpointSpinBox::textFromValue(double value) const
{
    return QLocale::c().toString(value, 'f', decimals());
}

void SetpointSpinBox::stepBy(int steps)
{
    QDoubleSpinBox::stepBy(steps);
    stepped();
}

void SetpointSpinBox::keyPressEvent(QKeyEvent *event)
{
    // Enter and Esc must not reach the base class, which would interpret the text on Enter by its
    // own rules.
    if (!endsEntry(event))
        QDoubleSpinBox::keyPressEvent(event);
}

void SetpointSpinBox::focusOutEvent(QFocusEvent *event)
{
    if (keepsEntry(event)) {
        // Skips QDoubleSpinBox on purpose: its handler would interpret and rewrite the unfinished
        // text.
        QWidget::focusOutEvent(event);
        return;
    }
    // Comes before the base handler, so that handler meets the restored value and not the
    // abandoned text.
    dropEntryIfTyping();
    QDoubleSpinBox::focusOutEvent(event);
}

void SetpointSpinBox::hideEvent(QHideEvent *event)
{
    // Hiding the field, for example by a change of page, ends the entry as leaving it does.
    dropEntryIfTyping();
    QDoubleSpinBox::hideEvent(event);
}

void SetpointSpinBox::showEntered(double value)
{
    // Also rewrites the text when the value is unchanged ("85.34" -> "85.3").
    setValue(value);
}

void SetpointSpinBox::emitEntered()
{
    emit entered();
}

void SetpointSpinBox::emitEntryDropped()
{
    emit entryDropped();
}

// ---- SetpointWholeSpinBox ----

SetpointWholeSpinBox::SetpointWholeSpinBox(QWidget *parent)
    : QSpinBox(parent)
    , TypedEntry(this, lineEdit())
{
}

QValidator::State SetpointWholeSpinBox::validate(QString &text, int &) const
{
    return validateTyped(text);
}

int SetpointWholeSpinBox::valueFromText(const QString &text) const
{
    const std::optional<double> typed = typedNumber(text);
    // A typed "2.6" gives 3 while typing goes on; text that is no number keeps the current value.
    return typed ? qRound(*typed) : value();
}

void SetpointWholeSpinBox::stepBy(int steps)
{
    QSpinBox::stepBy(steps);
    stepped();
}

void SetpointWholeSpinBox::keyPressEvent(QKeyEvent *event)
{
    if (!endsEntry(event))
        QSpinBox::keyPressEvent(event);
}

void SetpointWholeSpinBox::focusOutEvent(QFocusEvent *event)
{
    if (keepsEntry(event)) {
        QWidget::focusOutEvent(event);
        return;
    }
    dropEntryIfTyping();
    QSpinBox::focusOutEvent(event);
}

void SetpointWholeSpinBox::hideEvent(QHideEvent *event)
{
    dropEntryIfTyping();
    QSpinBox::hideEvent(event);
}

void SetpointWholeSpinBox::showEntered(double value)
{
    // Rounded and not cast, since a double just under a whole number would otherwise lose a unit.
    setValue(qRound(value));
}

void SetpointWholeSpinBox::emitEntered()
{
    emit entered();
}

void SetpointWholeSpinBox::emitEntryDropped()
{
    emit entryDropped();
}

// ---- Simulator readouts ----

namespace {

// Keeps a readout enabled exactly while its slider is: the slider is enabled
// and disabled in several places (simulator box, firmware gate, enables).
class FollowEnabled : public QObject
{
public:
    // The slider is the parent and deletes this filter; the follower is only pointed at, so it
    // must stay alive while the slider can still be enabled or disabled.
    FollowEnabled(QSlider *slider, QWidget *follower)
        : QObject(slider)
        , m_follower(follower)
    {
        slider->installEventFilter(this);
        // EnabledChange arrives only on a change, so the starting state is copied here.
        follower->setEnabled(slider->isEnabled());
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange)
            m_follower->setEnabled(static_cast<QWidget *>(watched)->isEnabled());
        // Only watches: the slider still gets the event.
        return false;
    }

private:
    QWidget *m_follower;
};

// The slider counts whole tenths: position 240 is 24.0 in the readout.
constexpr double SliderTenths = 10.0;

} // namespace

void attachSliderReadout(QSlider *slider, SetpointSpinBox *readout, const QString &label)
{
    readout->setDecimals(1);
    // Set before the value, which would be clamped to the old range: a QDoubleSpinBox starts with
    // a maximum of 99.99, so 120.0 would not fit.
    readout->setRange(slider->minimum() / SliderTenths, slider->maximum() / SliderTenths);
    readout->setSingleStep(0.1);
    readout->setSuffix(QStringLiteral(" \u00BAC"));
    readout->setButtonSymbols(QAbstractSpinBox::NoButtons);
    readout->describeEntry(label, QStringLiteral("°C"));
    readout->setValue(slider->value() / SliderTenths);
    new FollowEnabled(slider, readout);

    // Setting the readout's value does not emit entered, so showing the slider's position never
    // moves the slider in return.
    const auto showSlider = [slider, readout] { readout->setValue(slider->value() / SliderTenths); };
    QObject::connect(slider, &QSlider::valueChanged, readout, [readout, showSlider] {
        if (!isTypingInto(readout))
            showSlider();
    });
    // Shows where the slider is now, including moves made while the user was typing and held back
    // above.
    QObject::connect(readout, &SetpointSpinBox::entryDropped, slider, showSlider);
    // The slider's own binding writes the new position, as a drag does.
    QObject::connect(readout, &SetpointSpinBox::entered, slider,
                     [slider, readout] { slider->setValue(qRound(readout->value() * SliderTenths)); });
}
