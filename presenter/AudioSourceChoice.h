#pragma once
// The Audio page's rules over the sound server's source list, without widgets: which sources are offered
// (microphones and analog inputs only), which one is preselected (the last microphone, else the first one listed),
// and what confirming a choice does — it names the source CAudioThread records from, and sets the audio format
// flag: the preselected source is recorded at 8000 samples/s (flag 1), any other choice at 22050 (flag 0).
// Choosing a source changes no system default.

#include "common/audio/AudioSource.h"

#include <atomic>
#include <string>
#include <vector>

class AudioSourceChoice {
public:
    static constexpr int kNoDefault = 1000;

    struct Entry {
        std::string text; // what the list shows
        int item;         // the source's position in the server's list (the entry's item data)
    };

    // Page shown: refills the list from the server. Returns whether sound capture can be offered.
    bool Initialise(audio::AudioSourceLister& lister);
    // The user picked list entry listIndex (-1: none).
    void SelectionChanged(int listIndex);
    // Picks the entry whose source has this server name; false when none has.
    bool ChooseByName(const std::string& sourceName);
    // Sheet confirmed with "Transfer Audio": sets the audio format flag, then names the chosen source in
    // recordingSource. 1 on success, 0 when there is no such source (recordingSource is then unchanged).
    int SelectChosenSource(std::atomic<int>& audioFormatFlag, std::string& recordingSource);

    bool AudioAvailable() const { return m_available; }
    bool ListEnabled() const { return m_listEnabled; }
    // Whether the last Initialise reached a sound server (false: none answers, so there is nothing to record).
    bool ServerAnswered() const { return m_serverAnswered; }
    const std::vector<Entry>& List() const { return m_list; }
    int ListIndex() const { return m_listIndex; }
    int ChosenSource() const { return m_chosen; }
    int DefaultSource() const { return m_default; }
    const std::string& DefaultSourceName() const { return m_defaultName; }

private:
    bool Fill();

    std::vector<audio::AudioSourceInfo> m_items; // the selector's items: every source, offered or not
    std::vector<Entry> m_list;
    int m_chosen = 0;
    int m_default = -1;
    std::string m_defaultName;
    int m_listIndex = -1;
    bool m_available = false;
    bool m_serverAnswered = false;
    bool m_listEnabled = true;
};
