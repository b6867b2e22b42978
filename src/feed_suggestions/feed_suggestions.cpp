/*
 * Holds two fixed tables compiled into the program, suggested feeds and pages that list feeds, and
 * turns each into a Qt list once, on first request; that list is then shared for the rest of the
 * run. The anonymous-namespace builders copy every row in table order into FeedConfig or
 * DiscoveryPage values, decoding the text as UTF-8, and the two public accessors keep those
 * results in function-local statics. available_suggestions reads the cached suggestion list and
 * returns the entries whose URL is absent from the caller's set, so table order is also the order
 * callers see.
 */
#include "feed_suggestions/feed_suggestions.h"

#include <iterator>

namespace merevane::feed_suggestions {

namespace {

// One row of the suggestion table, held as pointers to string literals so the whole table can be
// constexpr and needs no construction at startup; each column becomes the matching QString of a
// FeedConfig in build_suggestions.
struct Entry {
    // Display name; it may hold non-ASCII text such as the dash between publisher and section, and
    // the builder decodes it with fromUtf8, so it must be stored as UTF-8 bytes.
    const char* name;
    // Feed address; available_suggestions compares it character for character against configured
    // addresses, so scheme, case and trailing slash all count.
    const char* url;
    // German category label kept as plain text rather than an enum; every category used in the
    // page table also occurs in the suggestion table, so a page and the suggestions on the same
    // topic share one label such as "Raumfahrt".
    const char* category;
    // Two-letter language code; every row in both tables uses "de" or "en".
    const char* language;
};

// Public feeds of publishers that have kept their feed addresses for years: press offices, European
// institutions, agencies and observatories, seismological and volcano services, universities, science
// magazines, public broadcasters, newspapers and technology sites. Grouped by category.
constexpr Entry BUILT_IN[] = {
    // Politik
    {"tagesschau.de – Startseite", "https://www.tagesschau.de/index~rss2.xml", "Politik", "de"},
    {"tagesschau.de – Inland", "https://www.tagesschau.de/inland/index~rss2.xml", "Politik", "de"},
    {"Deutschlandfunk – Nachrichten", "https://www.deutschlandfunk.de/nachrichten-100.rss", "Politik", "de"},
    {"Bundesregierung – Aktuelles", "https://www.bundesregierung.de/service/rss/breg-de/1151242/feed.xml",
     "Politik", "de"},
    {"Deutscher Bundestag – heute im bundestag", "https://www.bundestag.de/static/appdata/includes/rss/hib.rss",
     "Politik", "de"},
    {"ZDFheute – Nachrichten", "https://www.zdf.de/rss/zdf/nachrichten", "Politik", "de"},
    {"DER SPIEGEL – Schlagzeilen", "https://www.spiegel.de/schlagzeilen/index.rss", "Politik", "de"},
    {"ZEIT ONLINE – Newsfeed", "https://newsfeed.zeit.de/index", "Politik", "de"},
    {"European Parliament – Press releases", "https://www.europarl.europa.eu/rss/doc/press-releases/en.xml",
     "Politik", "en"},
    {"Council of the EU – Press releases", "https://www.consilium.europa.eu/en/rss/pressreleases.ashx", "Politik",
     "en"},
    {"GOV.UK – Announcements", "https://www.gov.uk/government/announcements.atom", "Politik", "en"},
    {"POLITICO Europe", "https://www.politico.eu/feed/", "Politik", "en"},
    // International
    {"tagesschau.de – Ausland", "https://www.tagesschau.de/ausland/index~rss2.xml", "International", "de"},
    {"DW – Nachrichten auf Deutsch", "https://rss.dw.com/xml/rss-de-all", "International", "de"},
    {"BBC News – World", "https://feeds.bbci.co.uk/news/world/rss.xml", "International", "en"},
    {"The Guardian – World news", "https://www.theguardian.com/world/rss", "International", "en"},
    {"Al Jazeera English", "https://www.aljazeera.com/xml/rss/all.xml", "International", "en"},
    {"DW – News in English", "https://rss.dw.com/rdf/rss-en-all", "International", "en"},
    {"NPR – World", "https://feeds.npr.org/1004/rss.xml", "International", "en"},
    {"UN News – Global perspective", "https://news.un.org/feed/subscribe/en/news/all/rss.xml", "International",
     "en"},
    {"FRANCE 24 – International news", "https://www.france24.com/en/rss", "International", "en"},
    {"The New York Times – World", "https://rss.nytimes.com/services/xml/rss/nyt/World.xml", "International",
     "en"},
    {"CBC News – World", "https://www.cbc.ca/webfeed/rss/rss-world", "International", "en"},
    // Wirtschaft
    {"Handelsblatt – Top-Themen", "https://www.handelsblatt.com/contentexport/feed/top-themen", "Wirtschaft",
     "de"},
    {"tagesschau.de – Wirtschaft", "https://www.tagesschau.de/wirtschaft/index~rss2.xml", "Wirtschaft", "de"},
    {"European Central Bank – Press", "https://www.ecb.europa.eu/rss/press.html", "Wirtschaft", "en"},
    {"BBC News – Business", "https://feeds.bbci.co.uk/news/business/rss.xml", "Wirtschaft", "en"},
    // Technik
    {"heise online", "https://www.heise.de/rss/heise-atom.xml", "Technik", "de"},
    {"Golem.de", "https://rss.golem.de/rss.php?feed=RSS2.0", "Technik", "de"},
    {"t3n", "https://t3n.de/rss.xml", "Technik", "de"},
    {"netzpolitik.org", "https://netzpolitik.org/feed/", "Technik", "de"},
    {"Ars Technica", "https://feeds.arstechnica.com/arstechnica/index", "Technik", "en"},
    {"The Verge", "https://www.theverge.com/rss/index.xml", "Technik", "en"},
    {"WIRED", "https://www.wired.com/feed/rss", "Technik", "en"},
    {"TechCrunch", "https://techcrunch.com/feed/", "Technik", "en"},
    {"The Register", "https://www.theregister.com/headlines.atom", "Technik", "en"},
    {"IEEE Spectrum", "https://spectrum.ieee.org/feeds/feed.rss", "Technik", "en"},
    {"Hacker News – Front page", "https://news.ycombinator.com/rss", "Technik", "en"},
    {"MIT Technology Review", "https://www.technologyreview.com/feed/", "Technik", "en"},
    // Wissenschaft
    {"Spektrum der Wissenschaft", "https://www.spektrum.de/alias/rss/spektrum-de-rss-feed/996406", "Wissenschaft",
     "de"},
    {"scinexx – Das Wissensmagazin", "https://www.scinexx.de/feed/", "Wissenschaft", "de"},
    {"tagesschau.de – Wissen", "https://www.tagesschau.de/wissen/index~rss2.xml", "Wissenschaft", "de"},
    {"Max-Planck-Gesellschaft – Aktuelles", "https://www.mpg.de/de/feeds/news", "Wissenschaft", "de"},
    {"ScienceDaily – Top news", "https://www.sciencedaily.com/rss/top.xml", "Wissenschaft", "en"},
    {"Phys.org – Latest news", "https://phys.org/rss-feed/", "Wissenschaft", "en"},
    {"Nature – Latest research", "https://www.nature.com/nature.rss", "Wissenschaft", "en"},
    {"Science – News", "https://www.science.org/rss/news_current.xml", "Wissenschaft", "en"},
    {"New Scientist – Home", "https://www.newscientist.com/feed/home/", "Wissenschaft", "en"},
    {"Scientific American", "https://www.scientificamerican.com/platform/syndication/rss/", "Wissenschaft", "en"},
    {"Quanta Magazine", "https://api.quantamagazine.org/feed/", "Wissenschaft", "en"},
    {"Ars Technica – Science", "https://feeds.arstechnica.com/arstechnica/science", "Wissenschaft", "en"},
    {"BBC News – Science & Environment", "https://feeds.bbci.co.uk/news/science_and_environment/rss.xml",
     "Wissenschaft", "en"},
    {"The Guardian – Science", "https://www.theguardian.com/science/rss", "Wissenschaft", "en"},
    {"The New York Times – Science", "https://rss.nytimes.com/services/xml/rss/nyt/Science.xml", "Wissenschaft",
     "en"},
    {"MIT News", "https://news.mit.edu/rss/feed", "Wissenschaft", "en"},
    {"Stanford Report", "https://news.stanford.edu/feed/", "Wissenschaft", "en"},
    {"University of Cambridge – Research news", "https://www.cam.ac.uk/research/news/rss", "Wissenschaft", "en"},
    {"Harvard Gazette", "https://news.harvard.edu/gazette/feed/", "Wissenschaft", "en"},
    {"Live Science", "https://www.livescience.com/feeds/all", "Wissenschaft", "en"},
    {"CERN – News", "https://home.cern/api/news/news/feed.rss", "Wissenschaft", "en"},
    {"Science News", "https://www.sciencenews.org/feed", "Wissenschaft", "en"},
    {"Smithsonian Magazine – Science", "https://www.smithsonianmag.com/rss/science-nature/", "Wissenschaft", "en"},
    {"PLOS ONE – New articles", "https://journals.plos.org/plosone/feed/atom", "Wissenschaft", "en"},
    {"eLife – Recent articles", "https://elifesciences.org/rss/recent.xml", "Wissenschaft", "en"},
    {"The Conversation – Global", "https://theconversation.com/global/articles.atom", "Wissenschaft", "en"},
    {"Nature Communications", "https://www.nature.com/ncomms.rss", "Wissenschaft", "en"},
    // Astronomie
    {"astronews.com", "https://www.astronews.com/rss/astronews.xml", "Astronomie", "de"},
    {"ESO – Press releases", "https://www.eso.org/public/news/feed/", "Astronomie", "en"},
    {"ESA/Hubble – News", "https://esahubble.org/news/feed/", "Astronomie", "en"},
    {"ESA/Webb – News", "https://esawebb.org/news/feed/", "Astronomie", "en"},
    {"NOIRLab – News", "https://noirlab.edu/public/news/feed/", "Astronomie", "en"},
    {"Sky & Telescope", "https://skyandtelescope.org/feed/", "Astronomie", "en"},
    {"Universe Today", "https://www.universetoday.com/feed/", "Astronomie", "en"},
    {"Astronomy Picture of the Day", "https://apod.nasa.gov/apod.rss", "Astronomie", "en"},
    {"arXiv – Astrophysics", "https://rss.arxiv.org/rss/astro-ph", "Astronomie", "en"},
    {"AAS Nova", "https://aasnova.org/feed/", "Astronomie", "en"},
    {"Astrobites", "https://astrobites.org/feed/", "Astronomie", "en"},
    {"EarthSky", "https://earthsky.org/feed/", "Astronomie", "en"},
    {"Phys.org – Astronomy", "https://phys.org/rss-feed/space-news/astronomy/", "Astronomie", "en"},
    {"Astronomy Magazine", "https://www.astronomy.com/feed/", "Astronomie", "en"},
    {"NRAO – News", "https://public.nrao.edu/feed/", "Astronomie", "en"},
    {"ALMA Observatory – News", "https://www.almaobservatory.org/en/feed/", "Astronomie", "en"},
    // Raumfahrt
    {"DLR – Nachrichten", "https://www.dlr.de/de/aktuelles/nachrichten/rss.xml", "Raumfahrt", "de"},
    {"NASA – News releases", "https://www.nasa.gov/news-release/feed/", "Raumfahrt", "en"},
    {"NASA – Recent news", "https://www.nasa.gov/feed/", "Raumfahrt", "en"},
    {"NASA – Image of the Day", "https://www.nasa.gov/feeds/iotd-feed/", "Raumfahrt", "en"},
    {"NASA JPL – News", "https://www.jpl.nasa.gov/feeds/news/", "Raumfahrt", "en"},
    {"ESA – Top news", "https://www.esa.int/rssfeed/TopNews", "Raumfahrt", "en"},
    {"ESA – Space science", "https://www.esa.int/rssfeed/Our_Activities/Space_Science", "Raumfahrt", "en"},
    {"SpaceNews", "https://spacenews.com/feed/", "Raumfahrt", "en"},
    {"Spaceflight Now", "https://spaceflightnow.com/feed/", "Raumfahrt", "en"},
    {"Space.com", "https://www.space.com/feeds/all", "Raumfahrt", "en"},
    {"NASASpaceFlight.com", "https://www.nasaspaceflight.com/feed/", "Raumfahrt", "en"},
    {"Ars Technica – Space", "https://arstechnica.com/space/feed/", "Raumfahrt", "en"},
    {"SpacePolicyOnline", "https://spacepolicyonline.com/feed/", "Raumfahrt", "en"},
    // Klima & Umwelt
    {"Carbon Brief", "https://www.carbonbrief.org/feed/", "Klima & Umwelt", "en"},
    {"The Guardian – Environment", "https://www.theguardian.com/environment/rss", "Klima & Umwelt", "en"},
    {"Inside Climate News", "https://insideclimatenews.org/feed/", "Klima & Umwelt", "en"},
    {"Grist", "https://grist.org/feed/", "Klima & Umwelt", "en"},
    {"Yale Environment 360", "https://e360.yale.edu/feed.xml", "Klima & Umwelt", "en"},
    {"Mongabay", "https://news.mongabay.com/feed/", "Klima & Umwelt", "en"},
    {"Climate Home News", "https://www.climatechangenews.com/feed/", "Klima & Umwelt", "en"},
    {"NASA Earth Observatory", "https://earthobservatory.nasa.gov/feeds/earth-observatory.rss", "Klima & Umwelt",
     "en"},
    {"ScienceDaily – Earth & Climate", "https://www.sciencedaily.com/rss/earth_climate.xml", "Klima & Umwelt",
     "en"},
    {"Phys.org – Earth", "https://phys.org/rss-feed/earth-news/", "Klima & Umwelt", "en"},
    {"NOAA Climate.gov – News & Features", "https://www.climate.gov/feeds/news-features/highlights.rss",
     "Klima & Umwelt", "en"},
    // Erdbeben
    {"USGS – Earthquakes M4.5+ (day)", "https://earthquake.usgs.gov/earthquakes/feed/v1.0/summary/4.5_day.atom",
     "Erdbeben", "en"},
    {"USGS – Earthquakes M4.5+ (week)", "https://earthquake.usgs.gov/earthquakes/feed/v1.0/summary/4.5_week.atom",
     "Erdbeben", "en"},
    {"USGS – Earthquakes M2.5+ (day)", "https://earthquake.usgs.gov/earthquakes/feed/v1.0/summary/2.5_day.atom",
     "Erdbeben", "en"},
    {"USGS – Significant earthquakes (week)",
     "https://earthquake.usgs.gov/earthquakes/feed/v1.0/summary/significant_week.atom", "Erdbeben", "en"},
    {"USGS – Significant earthquakes (month)",
     "https://earthquake.usgs.gov/earthquakes/feed/v1.0/summary/significant_month.atom", "Erdbeben", "en"},
    {"EMSC – Latest earthquakes", "https://www.emsc-csem.org/service/rss/rss.php?typ=emsc", "Erdbeben", "en"},
    {"GFZ GEOFON – Earthquakes", "https://geofon.gfz.de/eqinfo/list.php?fmt=rss", "Erdbeben", "en"},
    {"British Geological Survey – Recent earthquakes", "https://earthquakes.bgs.ac.uk/feeds/MhSeismology.xml",
     "Erdbeben", "en"},
    {"ScienceDaily – Earthquakes", "https://www.sciencedaily.com/rss/earth_climate/earthquakes.xml", "Erdbeben",
     "en"},
    // Vulkane
    {"Smithsonian GVP – Weekly volcanic activity", "https://volcano.si.edu/news/WeeklyVolcanoRSS.xml", "Vulkane",
     "en"},
    {"USGS Volcano Hazards – Updates", "https://volcanoes.usgs.gov/rss/vhpcaprss.xml", "Vulkane", "en"},
    {"ScienceDaily – Volcanoes", "https://www.sciencedaily.com/rss/earth_climate/volcanoes.xml", "Vulkane", "en"},
    {"VolcanoDiscovery – Volcano news", "https://www.volcanodiscovery.com/rss/news.xml", "Vulkane", "en"},
    {"Volcano Café", "https://www.volcanocafe.org/feed/", "Vulkane", "en"},
    // Gesundheit
    {"WHO – News", "https://www.who.int/rss-feeds/news-english.xml", "Gesundheit", "en"},
    {"NIH – News releases", "https://www.nih.gov/news-releases/feed.xml", "Gesundheit", "en"},
    // Gesellschaft
    {"The Guardian – Society", "https://www.theguardian.com/society/rss", "Gesellschaft", "en"},
    {"Pew Research Center", "https://www.pewresearch.org/feed/", "Gesellschaft", "en"},
    // Bildung
    {"Inside Higher Ed", "https://www.insidehighered.com/rss.xml", "Bildung", "en"},
    {"The Hechinger Report", "https://hechingerreport.org/feed/", "Bildung", "en"},
    // Kultur
    {"Deutschlandfunk Kultur – Kulturnachrichten", "https://www.deutschlandfunkkultur.de/kulturnachrichten-100.rss",
     "Kultur", "de"},
    {"FAZ – Feuilleton", "https://www.faz.net/rss/aktuell/feuilleton/", "Kultur", "de"},
    {"The Guardian – Culture", "https://www.theguardian.com/culture/rss", "Kultur", "en"},
    {"BBC News – Entertainment & Arts", "https://feeds.bbci.co.uk/news/entertainment_and_arts/rss.xml", "Kultur",
     "en"},
    {"NPR – Arts", "https://feeds.npr.org/1008/rss.xml", "Kultur", "en"},
    {"The New York Times – Arts", "https://rss.nytimes.com/services/xml/rss/nyt/Arts.xml", "Kultur", "en"},
    {"Smithsonian Magazine – Arts & Culture", "https://www.smithsonianmag.com/rss/arts-culture/", "Kultur", "en"},
    // Sport
    {"sportschau.de", "https://www.sportschau.de/index~rss2.xml", "Sport", "de"},
    {"kicker – Aktuelle News", "https://newsfeed.kicker.de/news/aktuell", "Sport", "de"},
    {"BBC Sport", "https://feeds.bbci.co.uk/sport/rss.xml", "Sport", "en"},
    {"The Guardian – Sport", "https://www.theguardian.com/sport/rss", "Sport", "en"},
    {"ESPN – Top headlines", "https://www.espn.com/espn/rss/news", "Sport", "en"},
    {"The New York Times – Sports", "https://rss.nytimes.com/services/xml/rss/nyt/Sports.xml", "Sport", "en"},
};

// Mirrors Entry column for column; each row becomes one DiscoveryPage, which, unlike FeedConfig,
// takes only these four strings and no extra flags.
struct PageEntry {
    const char* name;
    // Address of a page that lists feeds, not of a feed itself.
    const char* url;
    const char* category;
    const char* language;
};

// The publishers' own pages that list their feeds.
constexpr PageEntry PAGES[] = {
    {"NASA RSS Feeds", "https://www.nasa.gov/rss-feeds/", "Raumfahrt", "en"},
    {"ESA RSS Feeds", "https://www.esa.int/Services/RSS_Feeds", "Raumfahrt", "en"},
    {"USGS Earthquake Feeds", "https://earthquake.usgs.gov/earthquakes/feed/v1.0/atom.php", "Erdbeben", "en"},
    {"USGS Volcano Feeds", "https://volcanoes.usgs.gov/vhp/feeds.html", "Vulkane", "en"},
    {"VolcanoDiscovery RSS Feeds", "https://www.volcanodiscovery.com/rss-feeds.html", "Vulkane", "en"},
    {"Deutschlandfunk RSS-Angebot", "https://www.deutschlandfunk.de/rss-angebot-102.html", "Kultur", "de"},
    {"DW RSS Feeds", "https://www.dw.com/en/service/rss/s-31500", "International", "en"},
    {"tagesschau RSS-Feeds", "https://www.tagesschau.de/infoservices/rssfeeds", "Politik", "de"},
    {"Golem RSS-Feeds", "https://www.golem.de/sonstiges/rss.html", "Technik", "de"},
};

// Converts every suggestion row into a FeedConfig in table order; FEED_SUGGESTIONS calls it once,
// so this conversion does not run on each request.
QList<FeedConfig> build_suggestions() {
    QList<FeedConfig> feeds;
    // Reserves the exact row count so the appends never reallocate; std::size yields an unsigned
    // size_t while QList counts in the signed qsizetype, hence the cast.
    feeds.reserve(static_cast<qsizetype>(std::size(BUILT_IN)));
    for (const Entry& entry : BUILT_IN) {
        // Each suggestion gets its four table strings plus the same two trailing true values; the
        // table has no column to vary those two fields per row.
        feeds.append(FeedConfig{QString::fromUtf8(entry.name), QString::fromUtf8(entry.url),
                                QString::fromUtf8(entry.category), QString::fromUtf8(entry.language), true,
                                true});
    }
    // Returned by value into the caller's static, where the list lives until program exit.
    return feeds;
}

// Same pattern as build_suggestions, for the page table: one DiscoveryPage per row, in table
// order.
QList<DiscoveryPage> build_pages() {
    QList<DiscoveryPage> pages;
    pages.reserve(static_cast<qsizetype>(std::size(PAGES)));
    for (const PageEntry& entry : PAGES) {
        // The braces fill DiscoveryPage in its field order name, url, category, language, which
        // matches PageEntry's column order; since all four are QString, swapping columns in either
        // type would mix up the strings without any compile error.
        pages.append(DiscoveryPage{QString::fromUtf8(entry.name), QString::fromUtf8(entry.url),
                                   QString::fromUtf8(entry.category), QString::fromUtf8(entry.language)});
    }
    return pages;
}

} // namespace

// Returns a reference to a list built on the first call only; C++ runs the initialisation of a
// function-local static once even when several threads call at the same time, and later calls just
// return the same object.
const QList<FeedConfig>& FEED_SUGGESTIONS() {
    // Const and alive for the rest of the program, so callers may keep the reference; copying the
    // QList shares its data until one side changes it.
    static const QList<FeedConfig> feeds = build_suggestions();
    return feeds;
}

// Same one-time, shared construction as FEED_SUGGESTIONS, for the page table.
const QList<DiscoveryPage>& FEED_DISCOVERY_PAGES() {
    static const QList<DiscoveryPage> pages = build_pages();
    return pages;
}

QList<FeedConfig> available_suggestions(const QSet<QString>& configured_urls) {
    // Built fresh on each call because the answer depends on the caller's set; unlike the two
    // accessors, nothing here is cached.
    QList<FeedConfig> result;
    for (const FeedConfig& feed : FEED_SUGGESTIONS()) {
        // QSet lookup is a hash lookup, so on average the cost grows with the number of
        // suggestions, not with the size of configured_urls.
        if (!configured_urls.contains(feed.url)) {
            result.append(feed);
        }
    }
    return result;
}

} // namespace merevane::feed_suggestions
