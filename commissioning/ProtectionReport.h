#pragma once

// The record of a guided protection test: relay identity and settings, every
// step with its figures and verdict, operator, date and time, overall
// verdict; one HTML text shown on screen and saved as HTML or PDF.

#include <QString>

class ProtectionTest;

// The overall verdict: approved only when every step passed and the
// simulation was confirmed undone.
QString overallVerdict(const ProtectionTest &test);
QString protectionReportHtml(const ProtectionTest &test);
bool saveReportHtml(const QString &html, const QString &path, QString *error = nullptr);
// Through Qt's own printing, to a PDF file (A4).
bool saveReportPdf(const QString &html, const QString &path, QString *error = nullptr);
