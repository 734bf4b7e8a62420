/*
 * Keeps the percussion list as text entries and reads a key or a name out of an entry by position;
 * both readers go through one bounds check, so any position outside the list yields nothing.
 */
#include "Catalogue.h"

const std::array<const char *, 47> PercussionSounds = {
    "38 Acoustic Snare",   "35 Acoustic Bass Drum", "36 Bass Drum 1",       "69 Cabasa",
    "52 Chinese Cymbal",   "75 Claves",             "42 Closed High Hat",   "56 Cowbell",
    "49 Crash Cymbal 1",   "57 Crash Cymbal 2",     "40 Electric snare",    "39 Hand Clap",
    "50 High Tom",         "60 High Bongo",         "67 High Agogo",        "65 High Timbale",
    "43 High Floor Tom",   "76 High Wood Block",    "48 High-Mid Tom",      "74 Long Guiro",
    "72 Long Whistle",     "68 Low Agogo",          "61 Low Bongo",         "64 Low Conga",
    "41 Low Floor Tom",    "45 Low Tom",            "66 Low Timbale",       "77 Low Wood Block",
    "47 Low-Mid Tom",      "70 Maracas",            "78 Mute Cuica",        "80 Mute Triangle",
    "62 Mute High Conga",  "79 Open Cuica",         "81 Open Triangle",     "46 Open High Hat",
    "63 Open High Conga",  "44 Pedal High Hat",     "53 Ride Bell",         "59 Ride Cymbal 2",
    "51 Ride Cymbal 1",    "73 Short Guiro",        "71 Short Whistle",     "37 Side Stick",
    "55 Splash Cymbal",    "54 Tambourine",         "58 Vibraslap",
};

namespace {

// Null for a negative position or one at or past the list's size; the readers turn that into 0 or
// an empty name.
const char *Entry(int pos)
{
    return pos >= 0 && pos < int(PercussionSounds.size()) ? PercussionSounds[size_t(pos)] : nullptr;
}

} // namespace

uint8_t PercussionKey(int pos)
{
    const char *entry = Entry(pos);
    // The two leading digits make the key: "38 Acoustic Snare" gives 3 * 10 + 8 = 38.
    return entry ? uint8_t((entry[0] - '0') * 10 + (entry[1] - '0')) : 0;
}

QString PercussionName(int pos)
{
    const char *entry = Entry(pos);
    // Skips the two digits and the space, so "38 Acoustic Snare" yields "Acoustic Snare".
    return entry ? QString::fromLatin1(entry + 3) : QString();
}
