/*
 * Holds the compiled-in factory routes as one table, with one row per route parameter and one
 * column per route, and builds the route vectors from it lazily through function-local statics.
 * routeParameterList takes column 0 as the base values, and factoryRoutes copies that list and
 * overwrites each copy with its own column, so every route has the same ids in the same order. The
 * rest screens XML text before the framework parses it: parseRouteXml refuses text that is not
 * UTF-8, has a DOCTYPE or processing instruction, or nests deeper than kMaxXmlDepth, and only then
 * calls juce::parseXML. findFactoryRoute maps a name back to a route index.
 */
#include "processor/Routes.h"

#include "processor/ParameterIds.h"

#include <cstring>
#include <string_view>

namespace morvane
{
namespace
{
    // Column count of every row and entry count of routeTexts; column i of routeTable and entry i
    // of routeTexts together make factory route i.
    constexpr int kNumFactoryRoutes = 12;

    // One table row: a parameter id and the value each factory route gives it.
    struct RouteRow
    {
        const char* id;
        // values[i] is route i's value in the parameter's own units; values[0] is also the base
        // used by routeParameterList.
        float values[kNumFactoryRoutes];
    };

    // One row per route parameter, one column per factory route; column 0 is the base setting.
    // Choice parameters hold indices into their lists, glossLpf is 0 or 1.
    constexpr RouteRow routeTable[kNumRouteParameters] {
        { ids::hold, { 150, 170, 160, 130, 60, 90, 140, 180, 170, 160, 200, 180 } },
        { ids::attack, { 110, 120, 130, 80, 12, 15, 90, 140, 60, 150, 150, 180 } },
        { ids::release, { 350, 400, 500, 400, 180, 110, 500, 500, 500, 600, 900, 900 } },
        { ids::tail, { 55, 45, 70, 55, 50, 40, 65, 60, 60, 70, 75, 78 } },
        { ids::duck, { 80, 85, 78, 82, 90, 90, 70, 80, 82, 78, 70, 80 } },
        { ids::escape, { 40, 25, 55, 50, 40, 45, 45, 40, 45, 55, 65, 70 } },
        { ids::delaySync, { 3, 3, 2, 3, 4, 7, 3, 2, 4, 2, 1, 2 } },
        { ids::delayMs, { 350, 350, 500, 350, 250, 125, 375, 500, 250, 500, 1000, 500 } },
        { ids::feedback, { 40, 30, 32, 50, 62, 40, 82, 48, 35, 35, 30, 30 } },
        { ids::delayType, { 0, 0, 0, 5, 0, 5, 1, 4, 0, 6, 6, 0 } },
        { ids::delayMotion, { 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 2, 0 } },
        { ids::delayMix, { 100, 90, 70, 72, 90, 82, 85, 78, 45, 55, 45, 100 } },
        { ids::delayWidth, { 100, 100, 135, 100, 100, 100, 100, 90, 100, 100, 100, 100 } },
        { ids::delayLowCut, { 20, 90, 80, 100, 120, 150, 150, 120, 110, 150, 200, 20 } },
        { ids::delayHighCut, { 20000, 12000, 20000, 14000, 14000, 12000, 5500, 6500, 10000, 9000, 8000, 20000 } },
        { ids::routing, { 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1 } },
        { ids::verbType, { 0, 0, 4, 4, 2, 2, 2, 3, 0, 1, 4, 4 } },
        { ids::reverbSize, { 45, 38, 70, 50, 30, 45, 35, 60, 60, 65, 70, 85 } },
        { ids::verbPre, { 15, 20, 40, 15, 5, 10, 10, 25, 10, 30, 40, 40 } },
        { ids::verbDamp, { 55, 55, 80, 60, 60, 70, 35, 30, 65, 65, 60, 70 } },
        { ids::verbMix, { 65, 70, 65, 60, 45, 80, 40, 62, 80, 62, 60, 100 } },
        { ids::verbLowCut, { 20, 100, 80, 100, 150, 150, 150, 100, 100, 150, 160, 80 } },
        { ids::verbHighCut, { 20000, 12000, 20000, 20000, 14000, 12000, 7000, 8000, 16000, 14000, 18000, 20000 } },
        { ids::verbFx, { 0, 0, 0, 0, 0, 2, 0, 0, 1, 0, 3, 0 } },
        { ids::verbConfirm, { 250, 250, 250, 250, 250, 60, 250, 250, 250, 250, 250, 250 } },
        { ids::shimAmount, { 45, 18, 35, 30, 15, 20, 12, 22, 35, 78, 40, 25 } },
        { ids::shimTone, { 0, 0, 15, 15, 0, 0, -30, -40, 10, 10, 0, 20 } },
        { ids::shimSmooth, { 60, 70, 75, 60, 60, 50, 60, 75, 65, 85, 75, 70 } },
        { ids::shimBloom, { 50, 40, 50, 45, 30, 20, 40, 50, 45, 75, 55, 50 } },
        { ids::shimVoicing, { 0, 0, 2, 2, 0, 3, 0, 0, 1, 0, 4, 4 } },
        { ids::shimIntoVerb, { 70, 80, 80, 75, 70, 60, 80, 85, 75, 90, 95, 85 } },
        { ids::charAmount, { 20, 12, 8, 10, 20, 25, 58, 45, 18, 12, 30, 8 } },
        { ids::charAge, { 30, 25, 20, 15, 20, 25, 55, 45, 25, 25, 40, 10 } },
        { ids::charWow, { 25, 15, 15, 10, 15, 10, 45, 35, 30, 30, 35, 10 } },
        { ids::charSat, { 30, 25, 20, 25, 40, 45, 60, 35, 25, 25, 20, 20 } },
        { ids::charTone, { 65, 70, 85, 75, 70, 60, 42, 45, 65, 75, 55, 80 } },
        { ids::lowCut, { 20, 100, 80, 60, 120, 130, 60, 90, 80, 120, 130, 60 } },
        { ids::gloss, { 0, 25, 60, 35, 30, 15, 30, 45, 45, 45, 65, 70 } },
        { ids::glossLpf, { 0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 0 } },
    };

    // Display text of one factory route, kept apart from the numbers so the value table stays a
    // plain grid.
    struct RouteText
    {
        // Becomes FactoryRoute::name, which getProgramName returns and findFactoryRoute matches
        // against.
        const char* name;
        const char* description;
    };

    // Order must follow the column order of routeTable, since factoryRoutes pairs them by the same
    // index.
    constexpr RouteText routeTexts[kNumFactoryRoutes] {
        { "Stock Tarrow",
          "The car as it left the lot: a clean dotted-eighth echo handing off into a mid-size plate, a little character, no gloss." },
        { "Cruise Control",
          "Set-and-forget vocal polish: a soft dotted-eighth echo and a small plate tuck under each phrase ending, with a whisper of gloss that sinks under the next line." },
        { "Open Road",
          "Wide and airy: a clean quarter-note throw spread past the speakers into the Air hall, Halo shimmer high above it, and a long bright gloss that never filters down." },
        { "Lane Change",
          "Ping-pong: crisp Cold Rack dotted-eighths flip left and right on the grid while an Air hall fills the middle, gloss keeping the field open between the lanes." },
        { "The Tailgater",
          "Right on your bumper: tight eighth-note repeats jump into the shortest gap, ride the singer hard and never quite let go, with a small room and a low gloss that ducks the instant the voice is back." },
        { "Roadblock",
          "Stop dead: cold-rack sixteenths into a room whose tail is chopped mid-decay, 80s style, snapping open fast and shutting hard, with a touch of gloss so the cut is not bone dry." },
        { "Dub Alley",
          "Dub zone: dark saturated tape repeats regenerating past the feedback line and ringing on after the phrase, a little room behind them, real dust, and a gloss like smoke over the ring-out that sinks as it fades." },
        { "Night Drive",
          "Dark and moody: worn tape quarters drift slowly across the field into a big dim Dark Verb, rolled off up top and dusty, with a warm gloss that sinks under every line - headlights on wet asphalt." },
        { "Rear View Mirror",
          "What you just sang comes back at you backwards: the phrase ending replays in reverse and swells into a bright plate, an eighth-note repeat tucked under it so the rewound ghost leads, Choir shimmer on top and a gloss that keeps ringing." },
        { "Ghost Trail",
          "Shimmer-heavy: soft Vault quarters under a shimmer verb where the octave stacks, regenerates and dissolves into the tail as rising air - never a chipmunk - kept lit by a wide-open gloss." },
        { "Fog Bank",
          "Swell: the bloom fades up slowly out of nothing into a drifting Air hall, a half-note Vault echo wandering far beneath it, Air shimmer dissolved inside, and a thick gloss that sinks under the vocal when it returns." },
        { "Canyon Run",
          "Cinematic, reverb only: no repeats, just a vast Air hall lifting slowly out of the last word and hanging for seconds, the top end outliving the body, with a big bright gloss keeping the sky lit until the singer returns." },
    };
} // namespace

const std::vector<RouteParam>& routeParameterList()
{
    // Built once on first call (a function-local static), so the vector and its references stay
    // valid for the whole program.
    static const std::vector<RouteParam> list = []
    {
        std::vector<RouteParam> l;
        l.reserve (kNumRouteParameters);
        // Rows are taken in table order, so list position p is routeTable row p; e.g. the first
        // entry is hold with base 150.
        for (const auto& row : routeTable)
            l.push_back ({ row.id, row.values[0] });
        return l;
    }();
    return list;
}

const std::vector<FactoryRoute>& factoryRoutes()
{
    // Each route starts as a full copy of routeParameterList and then gets its own column, e.g.
    // route 1 sets hold to 170 and attack to 120.
    static const std::vector<FactoryRoute> routes = []
    {
        std::vector<FactoryRoute> r;
        r.reserve (kNumFactoryRoutes);
        for (int i = 0; i < kNumFactoryRoutes; ++i)
        {
            FactoryRoute route { juce::String::fromUTF8 (routeTexts[i].name),
                                 juce::String::fromUTF8 (routeTexts[i].description),
                                 routeParameterList() };
            // route.values has kNumRouteParameters entries in table order, so index p is row p of
            // routeTable.
            for (size_t p = 0; p < route.values.size(); ++p)
                route.values[p].value = routeTable[p].values[i];
            r.push_back (std::move (route));
        }
        return r;
    }();
    return routes;
}

// None of these ids has a row in routeTable, so no route sets them; createUserRouteXml also strips
// them from saved routes.
const std::array<const char*, 5>& routeExcludedIds()
{
    static const std::array<const char*, 5> excluded { ids::mix, ids::output, ids::throwLevel, ids::threshold,
                                                       ids::autoThresh };
    return excluded;
}

// Example with "<a><b/></a>" and maxDepth 1: <a> passes (0 + 1 <= 1) and raises depth to 1, then
// <b/> is checked at 1 + 1 = 2 and returns false; with maxDepth 2 the same text returns true.
bool xmlNestingWithin (const char* text, int maxDepth) noexcept
{
    // Walks the markup without building anything: comments, CDATA, declarations and processing
    // instructions are skipped, quoted attribute values may hold any character, and an element
    // counts at its own level (only one that is not self-closing takes its content a level deeper).
    auto skipPast = [] (const char* p, const char* end) -> const char*
    {
        // A missing terminator makes this null, which ends the loop and returns true, leaving the
        // parser to refuse the unterminated construct.
        const char* found = std::strstr (p, end);
        return found != nullptr ? found + std::strlen (end) : nullptr;
    };
    int depth = 0;
    const char* p = text;
    while (p != nullptr && *p != '\0')
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (std::strncmp (p, "<!--", 4) == 0)
            p = skipPast (p + 4, "-->");
        else if (std::strncmp (p, "<![CDATA[", 9) == 0)
            p = skipPast (p + 9, "]]>");
        else if (p[1] == '?')
            p = skipPast (p + 2, "?>");
        else if (p[1] == '!')
            p = skipPast (p + 2, ">");
        else if (p[1] == '/')
        {
            // A closing tag ends the level its opening tag started.
            --depth;
            p = skipPast (p + 2, ">");
        }
        else
        {
            // Tracks an open quote so a '>' inside an attribute value does not end the tag.
            char quote = 0;
            const char* q = p + 1;
            for (; *q != '\0'; ++q)
            {
                if (quote != 0)
                    quote = *q == quote ? 0 : quote;
                else if (*q == '"' || *q == '\'')
                    quote = *q;
                else if (*q == '>')
                    break;
            }
            if (*q == '\0')
                return true; // unterminated: the parser refuses it, at any depth
            // Checked before counting, so even a self-closing element fails when its own level is
            // past maxDepth.
            if (depth + 1 > maxDepth)
                return false;
            // The character before '>' is '/' only for a self-closing tag, which has no content to
            // take a level deeper.
            if (q[-1] != '/')
                ++depth;
            p = q + 1;
        }
    }
    return true;
}

namespace
{
    // True when a processing instruction ("<?...?>") appears anywhere but as the XML declaration
    // at the start. The framework's parser never returns from one that is followed by text inside
    // an element; neither format ever carries one.
    bool hasProcessingInstruction (const juce::String& text)
    {
        // The view runs up to the first NUL, the same text the parser sees.
        std::string_view body (text.toRawUTF8());
        const auto start = body.find_first_not_of (" \t\r\n");
        // Leading whitespace is dropped; text made only of whitespace leaves an empty view, which
        // finds nothing.
        body.remove_prefix (start == std::string_view::npos ? body.size() : start);
        if (body.substr (0, 3) == "\xef\xbb\xbf") // a byte order mark from a text editor
            body.remove_prefix (3);
        // Only this one declaration at the very start is allowed; one with no closing "?>" counts
        // as an instruction.
        if (body.substr (0, 5) == "<?xml")
        {
            const auto end = body.find ("?>");
            if (end == std::string_view::npos)
                return true;
            body.remove_prefix (end + 2);
        }
        // Any later "<?", even inside text or an attribute value, counts.
        return body.find ("<?") != std::string_view::npos;
    }

    // The framework decodes UTF-8 by trusting each lead byte, so a damaged sequence at the end makes
    // its parser read past the text. Both formats are written as UTF-8; anything else is refused.
    bool isWellFormedUtf8 (std::string_view bytes)
    {
        for (size_t i = 0; i < bytes.size();)
        {
            // The lead byte fixes the sequence length: 0xC0 to 0xDF takes 1 continuation byte,
            // 0xE0 to 0xEF takes 2, 0xF0 to 0xF7 takes 3; a stray continuation byte or anything
            // higher gives 0 and is refused.
            const auto lead = (unsigned char) bytes[i++];
            if (lead < 0x80)
                continue;
            const size_t extra = (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : (lead & 0xf8) == 0xf0 ? 3 : 0;
            // i is already past the lead, so bytes.size() - i cannot underflow; e.g. 0xE2 as the
            // last byte needs 2 bytes with 0 left and fails.
            if (extra == 0 || extra > bytes.size() - i)
                return false;
            // Each continuation byte must have the form 10xxxxxx.
            for (const auto end = i + extra; i < end; ++i)
                if (((unsigned char) bytes[i] & 0xc0) != 0x80)
                    return false;
        }
        return true;
    }
} // namespace

std::unique_ptr<juce::XmlElement> parseRouteXml (const juce::String& text)
{
    // The DOCTYPE check ignores case and looks anywhere in the text, not only at the start.
    if (! isWellFormedUtf8 (text.toRawUTF8()) || text.containsIgnoreCase ("<!DOCTYPE") || hasProcessingInstruction (text))
        return {};
    // The framework's parser and ValueTree::fromXml recurse once per level: a document nested
    // deeper than any state or route ever is would run the stack out before it could be refused.
    if (! xmlNestingWithin (text.toRawUTF8(), kMaxXmlDepth))
        return {};
    // Reached only after every check has passed.
    return juce::parseXML (text);
}

int findFactoryRoute (const juce::String& name)
{
    // Only the wanted name is trimmed; the first route whose name matches ignoring case wins.
    const auto wanted = name.trim();
    const auto& routes = factoryRoutes();
    for (size_t i = 0; i < routes.size(); ++i)
        if (routes[i].name.equalsIgnoreCase (wanted))
            return (int) i;
    return -1;
}
} // namespace morvane
