/*
 * Keeps two numberings in step: positions in the server's full list (m_items, m_chosen, m_default)
 * and positions in the shorter list on offer (m_list, m_listIndex). Initialise must come first; a
 * pick then updates m_chosen, which SelectChosenSource turns into a source name and format flag.
 */
#include "presenter/AudioSourceChoice.h"

bool AudioSourceChoice::Initialise(audio::AudioSourceLister& lister) {
    m_default = -1;
    m_defaultName.clear();
    const bool server = lister.ListSources(m_items);
    m_serverAnswered = server;
    if (!server)
        m_items.clear();
    const bool found = Fill();
    if (found)
        m_available = true;
    else
        m_listEnabled = false;
    if (m_listIndex != -1)
        m_chosen = m_list[static_cast<size_t>(m_listIndex)].item;
    return found;
}

bool AudioSourceChoice::Fill() {
    m_list.clear();
    // Refilled from scratch, so a selection of an earlier showing cannot point past the new list.
    m_listIndex = -1;
    m_default = kNoDefault;
    for (size_t k = 0; k < m_items.size(); ++k) {
        const audio::AudioSourceInfo& s = m_items[k];
        if (s.kind != audio::AudioSourceKind::Microphone && s.kind != audio::AudioSourceKind::Analog)
            continue;
        m_list.push_back(Entry{s.description, static_cast<int>(k)});
        // A microphone replaces an earlier pick, an analog input only fills an empty one. With
        // items of another kind, analog, microphone, analog, the entries hold items 1, 2 and 3;
        // m_default ends at 2 and m_listIndex at 1.
        if (s.kind == audio::AudioSourceKind::Microphone || m_default == kNoDefault) {
            m_default = static_cast<int>(k);
            m_listIndex = static_cast<int>(m_list.size()) - 1;
            m_defaultName = s.description;
        }
    }
    m_listEnabled = true;
    return !m_list.empty() && m_default != kNoDefault;
}

void AudioSourceChoice::SelectionChanged(int listIndex) {
    // Clears the list selection only; m_chosen keeps the last valid pick.
    if (listIndex < 0 || listIndex >= static_cast<int>(m_list.size())) {
        m_listIndex = -1;
        return;
    }
    m_listIndex = listIndex;
    m_chosen = m_list[static_cast<size_t>(listIndex)].item;
}

bool AudioSourceChoice::ChooseByName(const std::string& sourceName) {
    for (size_t i = 0; i < m_list.size(); ++i) {
        if (m_items[static_cast<size_t>(m_list[i].item)].name == sourceName) {
            SelectionChanged(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

int AudioSourceChoice::SelectChosenSource(std::atomic<int>& audioFormatFlag, std::string& recordingSource) {
    // Stored before the range check, so the flag is set even when 0 is returned.
    audioFormatFlag = m_chosen == m_default ? 1 : 0;
    m_default = m_chosen;
    if (m_items.empty() || m_chosen < 0 || m_chosen >= static_cast<int>(m_items.size()))
        return 0;
    recordingSource = m_items[static_cast<size_t>(m_chosen)].name;
    return 1;
}
