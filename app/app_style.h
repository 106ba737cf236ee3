#pragma once

// Installs the program's style: the platform's own, with group-box titles given the room their
// text takes (some styles measure a title by its ink and cut its last letter).
void install_app_style();
