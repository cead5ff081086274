/*
 * Turns a finished or still running ProtectionTest into a Portuguese verdict line and one
 * self-contained HTML document, then writes that text to disk as HTML or as an A4 PDF.
 * protectionReportHtml reads the test through a const reference, asks overallVerdict for the
 * headline and escapes the text it is given on the way in. The save functions take the finished
 * HTML and not the test, so both formats carry the same content. Nothing is kept between calls.
 * The verdict, the closing settings and the undo result can still change until the test has ended
 * its simulation, so a report built earlier may differ from a later one.
 */
#include "ProtectionReport.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include <cstdlib>

#include "ProtectionTest.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"

namespace {

// Needed for text that comes from people or the relay: a work order such as "A<B" would otherwise
// open a tag and swallow what follows it.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// Grey covers the verdicts that judge nothing: waiting, running and aborted. An aborted step was
// not run to its end, so it must not look like a failure in red.
QString verdictColour(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return QStringLiteral("#1b7f2a");
    case Verdict::Fail:
        return QStringLiteral("#b00020");
    case Verdict::Inconclusive:
        return QStringLiteral("#3a3a9a");
    default:
        return QStringLiteral("#555555");
    }
}

// A date and time as the report gives it: with its offset from UTC, so it
// reads the same wherever the report is read.
QString dateTimeText(const QDateTime &t)
{
    if (!t.isValid())
        return QStringLiteral("—");
    // Whole minutes, with their sign. For UTC-3, -10800 s gives -180, printed as a minus and
    // 03:00. The sign is taken out first and abs() applied before the division and the remainder,
    // so -210 gives 03:30 and neither part carries a sign of its own.
    const int offset = t.offsetFromUtc() / 60;
    const QChar sign = offset < 0 ? QChar(0x2212) : QLatin1Char('+');
    return QStringLiteral("%1 (UTC%2%3:%4)")
        .arg(t.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")))
        .arg(sign)
        .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
        .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
}

// Blank input, spaces included, becomes a dash. Other text comes back untrimmed and unescaped, so
// the caller still has to escape it.
QString orDash(const QString &text)
{
    return text.trimmed().isEmpty() ? QStringLiteral("—") : text;
}

} // namespace

// The order of the checks is the order of severity: a relay possibly left on a simulated
// temperature outranks any result of the steps.
QString overallVerdict(const ProtectionTest &test)
{
    // Set only when the test gave up on ending the simulation. While the undo is still being tried
    // this is false, and the cases below decide.
    if (test.undoFailed())
        return QStringLiteral("REPROVADO — a simulação não pôde ser encerrada: confira o relé no local");
    switch (test.outcome()) {
    case ProtectionTest::Outcome::Passed: {
        // The outcome is set when the last step ends, before the test temperatures are withdrawn.
        // So a test whose steps all passed reads as inconclusive until the relay is seen measuring
        // again.
        if (!test.undoConfirmed())
            return QStringLiteral("INCONCLUSIVO — funções aprovadas, mas a simulação não foi confirmada desfeita");
        // What was not looked at is said in the verdict itself.
        const ProtectionTestOptions &o = test.options();
        // One tested sensor with a full trip is enough here. With S1 and S2 tested and only S1 run
        // to its trip, this is true, and S2 is reported through notTested() instead.
        bool tripMeasured = false;
        for (int s : o.sensors)
            tripMeasured = tripMeasured || o.fullTripSensors.count(s);
        const RelayIndices &ix = *findRelayIndices(test.model().model);
        // A delay of 0 leaves nothing unmeasured, since the plan then tests the immediate trip
        // itself. Only a positive delay without a full trip earns the reservation.
        const auto trd = test.settings().values.find(ix.trd);
        const bool delaySet = trd != test.settings().values.end() && trd->second > 0;
        if (delaySet && !tripMeasured)
            return QStringLiteral("APROVADO — desligamento não medido");
        return test.notTested().isEmpty() ? QStringLiteral("APROVADO")
                                          : QStringLiteral("APROVADO — com funções não testadas (ver a lista)");
    }
    case ProtectionTest::Outcome::Failed:
        return QStringLiteral("REPROVADO");
    case ProtectionTest::Outcome::Inconclusive:
        return QStringLiteral("INCONCLUSIVO — há passos que as leituras não puderam decidir (ver a lista)");
    case ProtectionTest::Outcome::Aborted:
        return QStringLiteral("INTERROMPIDO: %1").arg(test.interruption());
    case ProtectionTest::Outcome::Running:
        return QStringLiteral("em andamento");
    case ProtectionTest::Outcome::NotRun:
        break;
    }
    return QStringLiteral("não executado");
}

// Rows and steps are appended to h in the order they are read on the page. A test in progress
// gives a valid document too, with dashes or "não lido" where there is no value yet.
QString protectionReportHtml(const ProtectionTest &test)
{
    const RelayModel &m = test.model();
    const ProtectionTestOptions &o = test.options();
    QString h;
    h += QStringLiteral("<html><head><meta charset=\"utf-8\"><title>Teste de proteção %1</title>"
                        "<style>body{font-family:sans-serif;font-size:9pt} table{border-collapse:collapse}"
                        "td,th{border:1px solid #999;padding:2px 4px;vertical-align:top} th{background:#e8e8e8}"
                        "h1{font-size:14pt} h2{font-size:11pt} .nw{white-space:nowrap}"
                        ".diff{color:#b00020;font-weight:bold}</style></head><body>")
             .arg(esc(QString::fromLatin1(m.name)));
    h += QStringLiteral("<h1>Relatório de teste de proteção — %1</h1>").arg(esc(QString::fromLatin1(m.name)));
    // Green needs the confirmed undo as well as the passed steps, in line with overallVerdict. A
    // pass with untested functions is still green; its reservation is in the words. Everything
    // else is red, even inconclusive or running.
    const bool approved = test.outcome() == ProtectionTest::Outcome::Passed && test.undoConfirmed();
    h += QStringLiteral("<p style=\"font-size:13pt;font-weight:bold;color:%1\">Resultado: %2</p>")
             .arg(approved ? QStringLiteral("#1b7f2a") : QStringLiteral("#b00020"), esc(overallVerdict(test)));
    h += QStringLiteral("<table width=\"100%\">");
    // Escapes both cells, so callers pass plain text; escaping before the call would show entities
    // such as &amp; to the reader.
    auto row = [&h](const QString &k, const QString &v) {
        h += QStringLiteral("<tr><th align=\"left\" class=\"nw\">%1</th><td>%2</td></tr>").arg(esc(k), esc(v));
    };
    row(QStringLiteral("Programa"), test.programVersion());
    row(QStringLiteral("Relé"), test.identity());
    row(QStringLiteral("Subestação"), orDash(o.substation));
    row(QStringLiteral("Transformador"), orDash(o.transformer));
    row(QStringLiteral("Ordem de serviço"), orDash(o.workOrder));
    row(QStringLiteral("Operador"), o.operatorName);
    row(QStringLiteral("Testemunha"), orDash(o.witness));
    row(QStringLiteral("Início"), dateTimeText(test.startedAt()));
    row(QStringLiteral("Fim"), dateTimeText(test.endedAt()));
    QStringList sensors;
    // Sensors are numbered from 0 in the options and from 1 on paper: 0 is printed as S1.
    for (int s : o.sensors)
        sensors << QStringLiteral("S%1%2").arg(s + 1).arg(o.fullTripSensors.count(s) ? QStringLiteral(" (desligamento completo)")
                                                                                       : QString());
    row(QStringLiteral("Sensores testados"), sensors.join(QStringLiteral(", ")));
    const QStringList notTested = test.notTested();
    row(QStringLiteral("Não testado"), notTested.isEmpty() ? QStringLiteral("—") : notTested.join(QStringLiteral("; ")));
    // The figures come from the constants the test judges by, so text and judgement cannot drift
    // apart. Dividing by 10.0 and 1000.0 keeps the fraction: a margin of 5 tenths would print as
    // 0.5.
    row(QStringLiteral("Tolerâncias"),
        QStringLiteral("Cada função deve operar no seu ajuste e não operar %1 °C abaixo dele; desligar no ponto de "
                       "retorno (ajuste menos a histerese) e não desligar %1 °C acima dele. O tempo de desligamento "
                       "passa quando todos os tempos compatíveis com as leituras ficam no ajuste ± %2 % (no mínimo "
                       "± %3 s), falha quando nenhum fica, e é inconclusivo quando as leituras estão espaçadas demais "
                       "para decidir. Uma falha de sensor indicada pelo relé durante um passo o reprova.")
            .arg(QString::number(ProtectionTest::PickupMarginTenths / 10.0, 'f', 1))
            .arg(QString::number(ProtectionTest::TripDelayTolerancePercent, 'f', 0))
            .arg(QString::number(ProtectionTest::TripDelayToleranceFloorMs / 1000.0, 'f', 1)));
    row(QStringLiteral("Maior intervalo entre leituras"),
        QStringLiteral("%1 s (a resolução dos tempos medidos)").arg(QString::number(test.cycleSeconds(), 'f', 2)));
    // The scale changes the expected trip delay: at 6 s per minute, a setting of 5 min is expected
    // after 30 s. Without this row the measured times would seem to contradict the setting.
    if (o.secondsPerMinute != 60.0)
        row(QStringLiteral("Escala de tempo"),
            QStringLiteral("um minuto do relé = %1 s (relé simulado com escala de tempo; num relé real, 60 s)")
                .arg(QString::number(o.secondsPerMinute, 'g', 6)));
    if (!test.interruption().isEmpty())
        row(QStringLiteral("Interrupção"), test.interruption());
    row(QStringLiteral("Simulação ao final"), test.undoResult());
    h += QStringLiteral("</table>");

    h += QStringLiteral("<h2>Ajustes do relé</h2><table width=\"100%\"><tr><th>Ajuste</th><th>No início do teste</th>"
                        "<th>No fim do teste</th></tr>");
    const RelaySettings &found = test.settings();
    // Filled when the undo ends, and only if the relay's registers were completely read then.
    // Otherwise it is empty and its column says "não lido", which is not marked as a change.
    const RelaySettings &left = test.settingsAtEnd();
    for (const SettingRow &r : settingRows(m)) {
        const auto before = found.values.find(r.index);
        const auto after = left.values.find(r.index);
        const QString was = settingText(m, r, before == found.values.end() ? 0 : before->second);
        QString now = QStringLiteral("não lido");
        bool differs = false;
        if (after != left.values.end()) {
            now = settingText(m, r, after->second);
            // Compares the texts as shown, not the raw registers, so a row is marked only when the
            // reader can see a difference.
            differs = now != was;
        }
        h += QStringLiteral("<tr><td>%1</td><td class=\"nw\">%2</td><td class=\"nw%3\">%4%5</td></tr>")
                 .arg(esc(r.label), esc(was), differs ? QStringLiteral(" diff") : QString(), esc(now),
                      differs ? QStringLiteral(" (mudou)") : QString());
    }
    h += QStringLiteral("</table>");

    // Five columns with set widths: on an A4 page eight narrow ones split
    // words in the middle.
    h += QStringLiteral("<h2>Passos</h2><table width=\"100%\"><tr><th width=\"22%\">Passo</th>"
                        "<th width=\"28%\">Esperado (tolerância)</th><th width=\"28%\">Observado</th>"
                        "<th width=\"9%\" class=\"nw\">Tempo</th><th width=\"13%\" class=\"nw\">Resultado</th></tr>");
    // Steps that were skipped or never reached are listed too, with the reason in their observed
    // text.
    for (const ProtectionTestStep &s : test.steps()) {
        // The sensor number here already counts from 1, unlike o.sensors. It goes in by its own
        // arg() because it is an integer; the strings then go in together, in one pass, so a "%2"
        // inside an observed text is not taken for a place marker.
        h += QStringLiteral("<tr><td><b>S%1 %2</b><br><span class=\"nw\">%3</span></td><td>%4%5</td><td>%6</td>"
                            "<td class=\"nw\">%7</td><td class=\"nw\" style=\"color:%8;font-weight:bold\">%9</td></tr>")
                 .arg(s.sensor)
                 .arg(esc(s.name), esc(s.drive), esc(s.expected),
                      s.tolerance.isEmpty() ? QString() : QStringLiteral("<br><i>%1</i>").arg(esc(s.tolerance)),
                      esc(s.observed),
                      s.seconds ? QString::number(*s.seconds, 'f', 2) + QStringLiteral(" s") : QStringLiteral("—"),
                      verdictColour(s.verdict), esc(verdictText(s.verdict)));
    }
    h += QStringLiteral("</table>");
    h += QStringLiteral("<p>Os estados são os bits de estado do próprio relé, lidos pela comunicação; o tempo de cada "
                        "passo conta da escrita da temperatura de teste até a leitura que mostrou o estado. O tempo de "
                        "desligamento conta do momento em que o relé recebeu a temperatura de teste (entre o envio da "
                        "escrita e a sua resposta) até o desligamento, que veio entre a última leitura sem ele e a "
                        "primeira com ele: daí os limites mostrados.</p>");
    // Escaped first, then broken into lines: the other way round the <br> tags would be escaped
    // and printed as text.
    h += QStringLiteral("<h2>Observações</h2><p>%1</p>")
             .arg(test.remarks.trimmed().isEmpty() ? QStringLiteral("—")
                                                   : esc(test.remarks).replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    // The % in width="100%" survives arg(), which replaces only a % followed by a number.
    h += QStringLiteral("<table width=\"100%\" style=\"border:none\"><tr>"
                        "<td style=\"border:none;padding-top:28px\">______________________________<br>Operador: %1</td>"
                        "<td style=\"border:none;padding-top:28px\">______________________________<br>Testemunha: %2</td>"
                        "</tr><tr><td style=\"border:none\" colspan=\"2\">Data: ____/____/________</td></tr></table>"
                        "</body></html>")
             .arg(esc(o.operatorName), esc(orDash(o.witness)));
    return h;
}

// QSaveFile writes to a temporary file and puts it in place at commit(), so a failure at any point
// leaves an earlier report at this path as it was.
bool saveReportHtml(const QString &html, const QString &path, QString *error)
{
    QSaveFile file(path);
    // The order matters: each call runs only if the one before it succeeded, and errorString()
    // then describes the one that stopped.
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
    // The writer and the document live only in this block, so both are gone before commit() closes
    // the file the writer points to.
    if (written) {
        // QtGui's own PDF writer: the same file a PDF printer gives, without
        // loading the print support module (and its printing back ends).
        QPdfWriter writer(&file);
        writer.setResolution(1200);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                                         QPageLayout::Millimeter));
        writer.setCreator(QStringLiteral("Software_TK"));
        // The document laid out on the page's own area: left to itself it
        // adds margins of its own to the page's.
        QTextDocument document;
        document.setDocumentMargin(0);
        // A4 less 15 mm on each side leaves 180 by 267 mm, about 510 by 757 points. Setting a page
        // size also makes the document break into pages.
        document.setPageSize(writer.pageLayout().paintRectPoints().size());
        document.setHtml(html);
        document.print(&writer);
    }
    // print() returns no result, so an empty file is taken as a failure. commit() comes last and
    // only after both checks; when it is not reached, the temporary file is dropped.
    written = written && file.size() > 0 && file.commit();
    if (!written && error)
        *error = QStringLiteral("não foi possível gravar o PDF em %1").arg(path);
    return written;
}
