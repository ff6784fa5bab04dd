// The texts of the program in English, French and Dutch.
#include "ui/Strings.h"

#include "engine/Shared.h"

#ifndef HALCYRA_VERSION
#error "HALCYRA_VERSION comes from the project's version in CMakeLists.txt"
#endif

// The About message: version, notice of rights, contact, then two empty lines.
#define ABOUT_REST "\n\u00A9 2026 The Halcyra developers\n<developers@halcyra.example>\n\n"

const char *const text[3 * kTextEntries] = {
    // 0: title of the main window
    "Halcyra",
    "Halcyra",
    "Halcyra",
    // 1-3: the radio buttons
    "2 colors",
    "2 couleurs",
    "2 kleuren",
    "3 colors",
    "3 couleurs",
    "3 kleuren",
    "4 colors",
    "4 couleurs",
    "4 kleuren",
    // 4-8: the column labels
    "midnight",
    "minuit",
    "nacht",
    "noon",
    "midi",
    "middag",
    "6:00",
    "6 heures",
    "6 uur",
    "sunrise",
    "matin",
    "morgen",
    "sunset",
    "soir",
    "avond",
    // 9-12: the pop-up menu
    "About\u2026",
    "\u00C0 propos\u2026",
    "Over\u2026",
    "Language",
    "Langue",
    "Taal",
    "Save",
    "Sauvegarder",
    "Opslaan",
    "Quit",
    "Quitter",
    "Afsluiten",
    // 13-15: the About alert
    "About Halcyra",
    "\u00C0 Propos de Halcyra",
    "Over Halcyra",
    "Halcyra version " HALCYRA_VERSION ABOUT_REST,
    "Halcyra version " HALCYRA_VERSION ABOUT_REST,
    "Halcyra versie " HALCYRA_VERSION ABOUT_REST,
    "OK",
    "Fermer",
    "OK",
    // 16-18: the alert "directory not found", and the button of both settings alerts
    "Directory not found",
    "Repertoire non trouv\u00E9",
    "Map niet gevonden",
    "Settings directory not found\nCannot save preferences",
    "Repertoire de pr\u00E9f\u00E9rences non trouv\u00E9\nImpossible de sauver les r\u00E9glages",
    "De map met instellingen is niet gevonden\nKan de voorkeuren niet opslaan",
    "Too Bad",
    "Dommage",
    "Helaas",
    // 19-20: the alert "file write error"
    "File write error",
    "Erreur \u00E9criture de fichier",
    "Fout bij het schrijven van bestand",
    "Error while trying to save preferences",
    "Erreur en essayant de sauver les r\u00E9glages",
    "Fout terwijl voorkeuren worden opgeslagen",
    // 21-23: the status icon's menu, whose last item is the pop-up menu's Quit
    "Show",
    "Afficher",
    "Tonen",
    "Pause",
    "Pause",
    "Pauzeren",
    "Resume",
    "Reprendre",
    "Hervatten",
};

const char *const langname[9] = {
    "English", "Anglais", "Engels", "French", "Fran\u00E7ais", "Frans", "Dutch", "Hollandais", "Nederlands",
};

int32 language = 0;

LangItems langitem = {};

const char *tr(int32 entry) { return text[relaxed_load(language) + 3 * entry]; }
