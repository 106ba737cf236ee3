#pragma once

class QTranslator;

// Loads the toolkit's Russian catalogue (which pulls in its module catalogues) and the program's
// own from the resource tree and installs both. The Russian locale is used whatever the system's
// locale is; a catalogue that does not load leaves its texts in English.
void install_translations(QTranslator& toolkit, QTranslator& program);
