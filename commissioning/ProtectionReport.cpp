/*
 * Turns a protection test into an HTML report and saves that HTML as a web page or as a PDF.
 * protectionReportHtml only reads the test: it writes the verdict, the run's data, the relay's
 * settings and the steps, in that order. Both save functions take the finished HTML, so the two
 * formats carry the same content. Each writes through QSaveFile, which replaces the target only on
 * commit, and reports failure by returning false with a text in the optional error.
 */
#include "ProtectionReport.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include "ProtectionTest.h"
#include "RelayProfile.h"

namespace {

// Text from outside, such as the operator's name, must pass through here before it enters the
// HTML; a "<" would otherwise start a tag.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

QString verdictColour(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return QStringLiteral("#1b7f2a");
    case Verdict::Fail:
        return QStringLiteral("#b00020");
    // Every verdict other than pass and fail is grey, so a step without a clear result is not
    // mistaken for either.
    default:
        return QStringLiteral("#555555");
    }
}

// Case matters in this format: MM is the month and mm the minutes, and HH counts 24 hours, so
// seven past two in the afternoon reads 14:07.
const QString DateTimeFormat = QStringLiteral("dd/MM/yyyy HH:mm:ss");

} // namespace

QString overallVerdict(const ProtectionTest &test)
{
    switch (test.outcome()) {
    case ProtectionTest::Outcome::Passed:
        // Passing every function is not enough for approval: the simulation must also be confirmed
        // undone, or the relay might still be working on simulated temperatures.
        return test.undoConfirmed() ? QStringLiteral("APROVADO")
                                    : QStringLiteral("INCONCLUSIVO: funções aprovadas, mas a simulação não foi "
                                                     "confirmada desfeita");
    case ProtectionTest::Outcome::Failed:
        return QStringLiteral("REPROVADO");
    case ProtectionTest::Outcome::Aborted:
        return QStringLiteral("INTERROMPIDO pelo operador");
    case ProtectionTest::Outcome::Running:
        return QStringLiteral("em andamento");
    case ProtectionTest::Outcome::NotRun:
        break;
    }
    return QStringLiteral("não executado");
}

QString protectionReportHtml(const ProtectionTest &test)
{
    const RelayModel &m = test.model();
    const ProtectionTestOptions &o = test.options();
    QString h;
    h += QStringLiteral("<html><head><meta charset=\"utf-8\"><title>Teste de proteção %1</title>"
                        "<style>body{font-family:sans-serif;font-size:10pt} table{border-collapse:collapse}"
                        "td,th{border:1px solid #999;padding:3px 6px;vertical-align:top} th{background:#e8e8e8}"
                        "h1{font-size:15pt} h2{font-size:12pt}</style></head><body>")
             .arg(esc(QString::fromLatin1(m.name)));
    h += QStringLiteral("<h1>Relatório de teste de proteção — %1</h1>").arg(esc(QString::fromLatin1(m.name)));
    // The same two conditions that give "APROVADO" in overallVerdict; keep them in step, or the
    // colour will contradict the words. Everything else is red, a test still running or never run
    // included.
    const bool approved = test.outcome() == ProtectionTest::Outcome::Passed && test.undoConfirmed();
    h += QStringLiteral("<p style=\"font-size:14pt;font-weight:bold;color:%1\">Resultado: %2</p>")
             .arg(approved ? QStringLiteral("#1b7f2a") : QStringLiteral("#b00020"), esc(overallVerdict(test)));
    h += QStringLiteral("<table>");
    // Escapes both the label and the value, so callers pass plain text; text escaped beforehand
    // would show its entities.
    auto row = [&h](const QString &k, const QString &v) {
        h += QStringLiteral("<tr><th align=\"left\">%1</th><td>%2</td></tr>").arg(esc(k), esc(v));
    };
    row(QStringLiteral("Relé"), test.identity());
    row(QStringLiteral("Operador"), o.operatorName);
    row(QStringLiteral("Início"), test.startedAt().toString(DateTimeFormat));
    row(QStringLiteral("Fim"), test.endedAt().isValid() ? test.endedAt().toString(DateTimeFormat) : QStringLiteral("—"));
    QStringList sensors;
    // Sensors are numbered from zero in the options and from one on paper: 0 is printed as S1,
    // with the full trip note added when the same number is in fullTripSensors.
    for (int s : o.sensors)
        sensors << QStringLiteral("S%1%2").arg(s + 1).arg(o.fullTripSensors.count(s) ? QStringLiteral(" (desligamento completo)")
                                                                                       : QString());
    row(QStringLiteral("Sensores testados"), sensors.join(QStringLiteral(", ")));
    // Fixed text: nothing here computes the limits or the tolerance it describes, so it has to
    // follow any change in how the test judges the trip time.
    row(QStringLiteral("Tempo de desligamento"),
        QStringLiteral("medido da leitura que mostrou a contagem até a que mostrou o desligamento; cada um "
                       "aconteceu entre essa leitura e a anterior, o que dá os limites mostrados no passo. "
                       "Passa quando o ajuste está entre eles, com a tolerância de um ciclo de leitura "
                       "além de cada extremo (e 0.1 s de observação)."));
    row(QStringLiteral("Maior intervalo entre leituras"),
        QStringLiteral("%1 s (inclui as escritas das temperaturas)").arg(QString::number(test.cycleSeconds(), 'f', 2)));
    // The row appears only when the relay's minute is scaled, which tells the reader that the
    // times are not those of a real relay. With 1.5 it reads "um minuto do relé = 1.5 s".
    if (o.secondsPerMinute != 60.0)
        row(QStringLiteral("Escala de tempo"),
            QStringLiteral("um minuto do relé = %1 s (relé simulado com escala de tempo; num relé real, 60 s)")
                .arg(QString::number(o.secondsPerMinute, 'g', 6)));
    row(QStringLiteral("Simulação ao final"), test.undoResult());
    h += QStringLiteral("</table>");

    h += QStringLiteral("<h2>Ajustes do relé no início do teste</h2><table><tr><th>Ajuste</th><th>Valor</th></tr>");
    const RelaySettings &settings = test.settings();
    // The rows follow the model's list, not the values read, so the table keeps its shape; a
    // setting with no value is formatted as 0.
    for (const SettingRow &r : settingRows(m)) {
        const auto it = settings.values.find(r.index);
        h += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>")
                 .arg(esc(r.label), esc(settingText(m, r, it == settings.values.end() ? 0 : it->second)));
    }
    h += QStringLiteral("</table>");

    h += QStringLiteral("<h2>Passos</h2><table><tr><th>Sensor</th><th>Passo</th><th>Acionamento</th><th>Esperado</th>"
                        "<th>Observado</th><th>Tempo</th><th>Resultado</th></tr>");
    for (const ProtectionTestStep &s : test.steps()) {
        // The sensor number fills %1 by itself, then one call fills %2 to %8 together. Chaining
        // single arg calls instead would let a "%3" inside an observed text be taken for a
        // placeholder.
        h += QStringLiteral("<tr><td>S%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td>"
                            "<td style=\"color:%7;font-weight:bold\">%8</td></tr>")
                 .arg(s.sensor)
                 .arg(esc(s.name), esc(s.drive), esc(s.expected), esc(s.observed),
                      s.seconds ? QString::number(*s.seconds, 'f', 2) + QStringLiteral(" s") : QStringLiteral("—"),
                      verdictColour(s.verdict), esc(verdictText(s.verdict)));
    }
    h += QStringLiteral("</table>");
    h += QStringLiteral("<p>Os estados são os bits de estado do próprio relé, lidos pela comunicação; os tempos de cada "
                        "estado contam da confirmação da escrita da temperatura simulada até a leitura que mostrou o "
                        "estado; o tempo de desligamento conta da leitura que mostrou a contagem até a que mostrou o "
                        "desligamento.</p>");
    h += QStringLiteral("<p><br>Assinatura do operador: ________________________________</p></body></html>");
    return h;
}

bool saveReportHtml(const QString &html, const QString &path, QString *error)
{
    QSaveFile file(path);
    // The steps run left to right and stop at the first failure. Without a commit, QSaveFile drops
    // its temporary file and whatever was at the path stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(html.toUtf8()) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool saveReportPdf(const QString &html, const QString &path, QString *error)
{
    // Written whole or not at all: a report left half-written over an older
    // one would be worse than none.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    // This block ends the writer's life before the size is checked and the file committed, so the
    // PDF is complete by then.
    if (written) {
        // QtGui's own PDF writer: the same file a PDF printer gives, without
        // loading the print support module (and its printing back ends).
        QPdfWriter writer(&file);
        writer.setResolution(1200);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                                         QPageLayout::Millimeter));
        writer.setCreator(QStringLiteral("Software_TK"));
        QTextDocument document;
        document.setHtml(html);
        document.print(&writer);
    }
    // An empty file counts as a failure and is not committed, which keeps an older report in
    // place.
    written = written && file.size() > 0 && file.commit();
    if (!written && error)
        *error = QStringLiteral("não foi possível gravar o PDF em %1").arg(path);
    return written;
}
