#pragma once

class QCoreApplication;

// Qt's own texts (message-box buttons, file dialogs, context menus) in
// Brazilian Portuguese, like the program's: loaded whatever the system's
// language, since every other text a user reads here is Portuguese. Returns
// false when the system lacks the translation files (the qttranslations5-l10n
// package); Qt's texts then stay in English.
bool installQtPortugueseTranslations(QCoreApplication &application);
