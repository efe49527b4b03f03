#pragma once
// Records for test recordings: channels of a given element size and shape,
// and groups over them, kept alive for as long as a builder needs them.

#include "DxrRecords.h"
#include "FileBuilder.h"

#include <deque>
#include <string>
#include <vector>

namespace dxrtest {

class SampleRecords {
public:
    CHANNEL_INFO channel(int id, unsigned char elementSize, short dimX, short dimY)
    {
        CHANNEL_INFO c{};
        c.id = id;
        c.param1 = 100 + id;
        c.name = text("channel " + std::to_string(id));
        c.elementSize = elementSize;
        c.dimX = dimX;
        c.dimY = dimY;
        c.param9 = -id;
        c.param11 = 7;
        return c;
    }

    GROUP_INFO group(int id, const std::vector<int> &channelIds)
    {
        m_entries.emplace_back();
        for (int c : channelIds)
            m_entries.back().push_back(GROUP_ENTRY{c, static_cast<short>(c * 2), static_cast<short>(-c)});
        GROUP_INFO g{};
        g.id = id;
        g.param1 = 42;
        g.name = text("group " + std::to_string(id));
        g.channelCount = static_cast<int>(channelIds.size());
        g.channels = m_entries.back().data();
        return g;
    }

    // Writes the channels (id order) and then one group over all of them.
    bool addGroup(FileBuilder &b, const std::vector<CHANNEL_INFO> &channels)
    {
        std::vector<int> ids;
        for (const CHANNEL_INFO &c : channels) {
            if (!b.writeChannelInfo(&c))
                return false;
            ids.push_back(+c.id);
        }
        GROUP_INFO g = group(b.getGroupCount() + 1, ids);
        return b.writeGroupInfo(&g);
    }

    char *text(const std::string &s)
    {
        m_texts.push_back(s);
        return m_texts.back().data();
    }

private:
    std::deque<std::string> m_texts;
    std::deque<std::vector<GROUP_ENTRY>> m_entries;
};

} // namespace dxrtest
