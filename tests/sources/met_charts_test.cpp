#include "sources/met_charts.h"

#include <gmock/gmock.h>

#include "base/files.h"
#include "support/job_fixture.h"

namespace skyreel {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

/// Roots short enough to read in the tables below.
TServerRoots ShortRoots() {
  TServerRoots roots;
  roots.OceanPrediction = "http://opc";
  roots.WeatherFax = "http://fax";
  roots.HurricaneCentre = "http://nhc";
  roots.RadarArchive = "http://radar";
  roots.DutchWeather = "http://dutch";
  roots.Karlsruhe = "http://ka";
  roots.NewZealand = "http://nz";
  roots.Australia = "http://au";
  return roots;
}

std::vector<std::string> Urls(std::string_view item, TDateTime start, int back_days = 2) {
  const TServerRoots roots = ShortRoots();
  std::vector<std::string> urls;
  for (const TChartRequest& request :
       ChartRequests(item, {roots, "http://b/wz/pics/bracka.gif", back_days, start, start}))
    urls.push_back(request.Url);
  return urls;
}

TEST(ChartRequests, AsksOneFixedChartOfEachAtlanticAndPacificSource) {
  const TDateTime now = TDateTime::FromDate(2005, 11, 10, 12, 0);
  const struct {
    const char* Item;
    const char* Url;
    int Kind;
    int PerDay;
  } cases[] = {
      {"Mid Atlantic 500mb forecast", "http://opc/shtml/ppag50bw.gif", 11, 1},
      {"North Atlantic 500mb", "http://opc/shtml/ppaa50bw.gif", 10, 1},
      {"Central Atlantic", "http://fax/pub/fax/QPAA99.TIF", 9, 1},
      {"East Pacific cyclone", "http://nhc/tafb/PACFUL_00Zbw.gif", 13, 1},
      {"North-west Pacific cyclone", "http://opc/shtml/pyba02bw.gif", 12, 1},
      {"Bracknell", "http://b/wz/pics/bracka.gif", 0, 4},
  };
  const TServerRoots roots = ShortRoots();
  for (const auto& c : cases) {
    const auto requests = ChartRequests(c.Item, {roots, "http://b/wz/pics/bracka.gif", 2, now, now});
    ASSERT_EQ(requests.size(), 1u) << c.Item;
    EXPECT_EQ(requests[0].Url, c.Url);
    EXPECT_EQ(requests[0].Kind, c.Kind) << c.Item;
    EXPECT_EQ(requests[0].PerDay, c.PerDay) << c.Item;
  }
}

TEST(ChartRequests, EveryItemOfTheListAsksForSomething) {
  ASSERT_EQ(MetChartItems().size(), 17u);
  for (const std::string& item : MetChartItems())
    EXPECT_THAT(Urls(item, TDateTime::FromDate(2005, 11, 10, 12, 0)), testing::Not(IsEmpty())) << item;
  EXPECT_THAT(Urls("Bracknell ", TDateTime::FromDate(2005, 11, 10)), IsEmpty());
}

TEST(ChartRequests, NewZealandAsksEightAnalyses) {
  EXPECT_THAT(Urls("New Zealand", TDateTime::FromDate(2005, 11, 10)),
              ElementsAre("http://nz/data/swp_0000_anal.gif", "http://nz/data/swp_0600_anal.gif",
                          "http://nz/data/swp_1200_anal.gif", "http://nz/data/swp_1800_anal.gif",
                          "http://nz/data/tnz_0000_anal.gif", "http://nz/data/tnz_0600_anal.gif",
                          "http://nz/data/tnz_1200_anal.gif", "http://nz/data/tnz_1800_anal.gif"));
}

TEST(ChartRequests, AustraliaTakesItsTwoDatesFromTheStartOfTheRun) {
  const TServerRoots roots = ShortRoots();
  // Ten past midnight on 1 March of a leap year: an hour and thirteen hours ago it was 29 February.
  const auto early = Urls("AUSTRALIA", TDateTime::FromDate(2004, 3, 1, 0, 10));
  EXPECT_THAT(early, ElementsAre("http://au/difacs/archives/2004/02/IDX0032.20040229.gif",
                                 "http://au/difacs/archives/2004/02/IDX0532.20040229.gif",
                                 "http://au/difacs/archives/2004/02/IDX0033.20040229.gif",
                                 "http://au/difacs/archives/2004/02/IDX0533.20040229.gif"));
  // At noon the one date is today, the other still yesterday; the clock having moved on changes nothing.
  const TDateTime start = TDateTime::FromDate(2005, 1, 1, 12, 0);
  const auto requests = ChartRequests("Australia", {roots, "", 2, start, start + std::chrono::hours(9)});
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Url, "http://au/difacs/archives/2005/01/IDX0032.20050101.gif");
  EXPECT_EQ(requests[1].Url, "http://au/difacs/archives/2004/12/IDX0532.20041231.gif");
  EXPECT_EQ(std::vector<int>({requests[0].Kind, requests[1].Kind, requests[2].Kind, requests[3].Kind}),
            std::vector<int>({4, 4, 3, 3}));
}

TEST(ChartRequests, KarlsruheStartsAtYesterdayAndPairsItsTwoPictures) {
  EXPECT_THAT(Urls("Karlsruhe (lightning)", TDateTime::FromDate(2005, 1, 1, 23, 50)),
              ElementsAre("http://ka/wz/pics/archive/2004/sfloc/Rsfloc20041231.gif",
                          "http://ka/wz/pics/archive/2004/sfloc/Rsfloc220041231.gif",
                          "http://ka/wz/pics/archive/2004/sfloc/Rsfloc20041230.gif",
                          "http://ka/wz/pics/archive/2004/sfloc/Rsfloc220041230.gif"));
}

TEST(ChartRequests, RadarPicturesAreAskedForOnceMoreThanHalfAnHourOld) {
  const struct {
    int Hour, Minute;
    std::size_t Today;  ///< pictures asked for with one day back
    const char* Newest;
  } cases[] = {
      {0, 30, 0, nullptr},  // 00:00 is exactly half an hour old
      {0, 31, 1, "http://dutch/daten/radar/nleurg/2005/11/100000.gif"},
      {0, 45, 1, "http://dutch/daten/radar/nleurg/2005/11/100000.gif"},
      {0, 46, 2, "http://dutch/daten/radar/nleurg/2005/11/100015.gif"},
      {23, 50, 94, "http://dutch/daten/radar/nleurg/2005/11/102315.gif"},
  };
  for (const auto& c : cases) {
    const auto urls =
        Urls("Rain radar (central Europe)", TDateTime::FromDate(2005, 11, 10, c.Hour, c.Minute), 1);
    ASSERT_EQ(urls.size(), c.Today) << c.Hour << ":" << c.Minute;
    if (c.Newest) {
      EXPECT_EQ(urls.back(), c.Newest);
    }
  }
}

TEST(ChartRequests, PicturesOfSeveralDaysComeTodayFirst) {
  const auto urls = Urls("Lightning (Europe)", TDateTime::FromDate(2004, 3, 1, 0, 40), 3);
  ASSERT_EQ(urls.size(), 1u + 48u + 48u);
  EXPECT_EQ(urls[0], "http://dutch/daten/blitze/2004/03/euro010000.gif");
  EXPECT_EQ(urls[1], "http://dutch/daten/blitze/2004/02/euro290000.gif");
  EXPECT_EQ(urls[48], "http://dutch/daten/blitze/2004/02/euro292330.gif");
  EXPECT_EQ(urls[49], "http://dutch/daten/blitze/2004/02/euro280000.gif");
}

TEST(ChartRequests, RadarArchiveAsksOneFileForEachDayBeforeToday) {
  const TServerRoots roots = ShortRoots();
  const TDateTime now = TDateTime::FromDate(2004, 3, 1, 0, 10);
  const auto requests = ChartRequests("Rain radar (MM) UK", {roots, "", 2, now, now});
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Url, "http://radar/data/gss/r-uk040229.zip");
  EXPECT_EQ(requests[1].Url, "http://radar/data/gss/r-uk040228.zip");
  EXPECT_EQ(requests[0].Requested, TDateTime::FromDate(2004, 2, 29));
  EXPECT_EQ(ChartFileName(requests[0], requests[0].Requested), "r-uk040229.zip");
}

TEST(ChartRequests, TheLastRegionWordFoundNamesTheRadarArchive) {
  const std::pair<const char*, const char*> cases[] = {
      {"RAIN RADAR (MM) WESTERN EUROPE", "r-we"},
      {"RAIN RADAR (MM) CENTRAL EUROPE", "r-ce"},
      {"RAIN RADAR (MM) NETHERLANDS", "r-nl"},
      {"RAIN RADAR (MM) DENMARK", "r-dk"},
      {"RAIN RADAR (MM) FRANCE", "r-fr"},
      {"RAIN RADAR (MM) FRANCE AND UK", "r-fr"},
      {"RAIN RADAR (MM) WESTERN EUROPE, CENTRAL EUROPE", "r-we"},
      {"RAIN RADAR (MM) SPAIN", ""},
  };
  for (const auto& [item, code] : cases) EXPECT_EQ(RadarRegionCode(item), code) << item;
  EXPECT_THAT(Urls("Rain radar (MM) Spain", TDateTime::FromDate(2005, 11, 10)), IsEmpty());
}

TEST(ChartTime, FollowsTheRuleOfItsKind) {
  const TDateTime modified = TDateTime::FromDate(2005, 11, 10, 13, 47, 5);
  const TDateTime requested = TDateTime::FromDate(2005, 11, 9, 0, 15);
  const struct {
    int Kind, PerDay;
    TDateTime Time;
    const char* Name;
  } cases[] = {
      {0, 4, TDateTime::FromDate(2005, 11, 10, 12), "bracka_1200.gif"},
      {1, 4, TDateTime::FromDate(2005, 11, 10, 12), "nz_swp_1200.gif"},
      {2, 4, TDateTime::FromDate(2005, 11, 10, 12), "nz_tnz_1200.gif"},
      {3, 2, TDateTime::FromDate(2005, 11, 10, 12), "aus_ind_1200.gif"},
      {4, 2, TDateTime::FromDate(2005, 11, 10, 12), "aus_pac_1200.gif"},
      {5, 1, modified, "Rsfloc.gif"},
      {6, 1, modified, "Rsfloc2.gif"},
      {7, 1, requested, "blitz_eu_0015.gif"},
      {8, 1, requested, "radar_eu_0015.gif"},
      {9, 1, TDateTime::FromDate(2005, 11, 10), "QPAA99.tif"},
      {10, 1, TDateTime::FromDate(2005, 11, 10), "ppaa50bw.gif"},
      {11, 1, TDateTime::FromDate(2005, 11, 10), "ppag50bw.gif"},
      {12, 1, TDateTime::FromDate(2005, 11, 10), "pyba02bw.gif"},
      {13, 1, TDateTime::FromDate(2005, 11, 10), "PACFUL_00Zbw.gif"},
      {14, 1, requested, "r-uk051109.zip"},
  };
  for (const auto& c : cases) {
    const TChartRequest request{"http://h/r-uk051109.zip", c.Kind, c.PerDay, requested};
    EXPECT_EQ(ChartTime(request, modified), c.Time) << c.Kind;
    EXPECT_EQ(ChartFileName(request, ChartTime(request, modified)), c.Name);
  }
  EXPECT_THROW(ChartKind(15), std::out_of_range);
}

TEST(ChartTime, RoundsDownAtTheEdgesOfADay) {
  const std::pair<TDateTime, TDateTime> cases[] = {
      {TDateTime::FromDate(2005, 11, 10, 23, 50), TDateTime::FromDate(2005, 11, 10, 18)},
      {TDateTime::FromDate(2005, 11, 11, 0, 0), TDateTime::FromDate(2005, 11, 11)},
      {TDateTime::FromDate(2005, 11, 11, 5, 59, 59), TDateTime::FromDate(2005, 11, 11)},
      {TDateTime::FromDate(2005, 11, 11, 6, 0), TDateTime::FromDate(2005, 11, 11, 6)},
  };
  for (const auto& [modified, time] : cases) EXPECT_EQ(ChartTime({"", 0, 4, {}}, modified), time);
}

TEST(ChartFileName, TakenFromAUrlStaysOneComponent) {
  for (const char* url : {"http://h/", "http://h/..", "http://h/a\\b.zip", "http://h/a:b"})
    EXPECT_EQ(ChartFileName({url, 14, 1, {}}, {}), "") << url;
}

using test::HttpReply;
using test::Picture;
using test::TScript;
using testing::StartsWith;

constexpr const char* kModified = "Last-Modified: Thu, 10 Nov 2005 13:47:00 GMT";

class MetChartsJob : public testing::Test {
 protected:
  explicit MetChartsJob(TDateTime now = TDateTime::FromDate(2005, 11, 10, 14, 0)) : fixture_(now) {}
  ~MetChartsJob() override {
    EXPECT_EQ(fixture_.AtRest(), "");
    EXPECT_THAT(fixture_.Server.Errors(), IsEmpty());
  }

  void Run(std::vector<std::string> sources) {
    TMetChartsJob(fixture_.Context,
                  {fixture_.OutputPath(), std::move(sources), fixture_.Server.Url("/wz/pics/bracka.gif")})
        .Run();
  }
  const std::vector<std::string>& Lines() const { return fixture_.Display.Lines; }
  std::string Url(const std::string& path) const { return fixture_.Server.Url(path); }

  /// HEAD tells of a good chart of `size` bytes; what GET answers is `get`.
  void AnswerGet(const std::string& path, std::size_t size, std::string get,
                 const std::string& modified = kModified) {
    fixture_.Server.SetHandler([=](const std::string& asked, const std::string& request) {
      if (asked != path) return std::string();
      if (!request.starts_with("HEAD")) return get;
      return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n" + modified + "\r\n\r\n";
    });
  }

  test::TJobFixture fixture_;
};

TEST_F(MetChartsJob, FilesTheChartUnderItsRoundedTime) {
  fixture_.Server.Answer("/wz/pics/bracka.gif", Picture(1), {kModified});
  Run({"Bracknell"});
  EXPECT_THAT(fixture_.Server.RequestLines(),
              ElementsAre("HEAD /wz/pics/bracka.gif HTTP/1.0", "GET /wz/pics/bracka.gif HTTP/1.0"));
  EXPECT_THAT(fixture_.Tree(), ElementsAre(std::pair("2005/11/10/bracka_1200.gif", 1)));
  EXPECT_EQ(GetFileDateTime(fixture_.Output("2005/11/10/bracka_1200.gif")),
            TDateTime::FromDate(2005, 11, 10, 12));
  EXPECT_THAT(fixture_.Display.AllLines,
              ElementsAre("Get " + Url("/wz/pics/bracka.gif"), Url("/wz/pics/bracka.gif") + " - OK"));
  EXPECT_EQ(fixture_.Clock.Slept, std::chrono::milliseconds(150));

  // Of the same size it counts as unchanged: its header alone is asked for.
  Run({"Bracknell"});
  EXPECT_EQ(fixture_.Server.RequestLines().size(), 3u);
  // Of another size it takes the old one's place.
  fixture_.Server.Answer("/wz/pics/bracka.gif", Picture(2), {kModified});
  Run({"Bracknell"});
  EXPECT_THAT(fixture_.Tree(), ElementsAre(std::pair("2005/11/10/bracka_1200.gif", 2)));
}

TEST_F(MetChartsJob, AChartOfLateEveningStaysInItsDaysFolder) {
  fixture_.Server.Answer("/shtml/ppaa50bw.gif", Picture(100),
                         {"Last-Modified: Thu, 10 Nov 2005 23:50:00 GMT"});
  Run({"North Atlantic 500mb"});
  EXPECT_THAT(fixture_.Files(), ElementsAre("2005/11/10/ppaa50bw.gif"));
  EXPECT_EQ(GetFileDateTime(fixture_.Output("2005/11/10/ppaa50bw.gif")), TDateTime::FromDate(2005, 11, 10));
}

TEST_F(MetChartsJob, RadarPicturesCountFromMoreThan5000Bytes) {
  // The last of ten to one: 00:00, 00:15 and 00:30 yesterday do not matter with one day back.
  fixture_.Clock.Now = TDateTime::FromDate(2005, 11, 10, 1, 10);
  fixture_.Context.Shared.BackDays = 1;
  const auto path = [](const char* time) {
    return std::string("/daten/radar/nleurg/2005/11/10") + time + ".gif";
  };
  fixture_.WriteOutput("2005/11/10/radar_eu_0000.gif", Picture(5000));
  fixture_.WriteOutput("2005/11/10/radar_eu_0015.gif", Picture(5001));
  fixture_.Server.Answer(path("0000"), Picture(5002), {kModified});
  fixture_.Server.Answer(path("0030"), Picture(5000), {kModified});
  Run({"Rain radar (central Europe)"});
  EXPECT_THAT(fixture_.Server.RequestLines(),
              ElementsAre("HEAD " + path("0000") + " HTTP/1.0", "GET " + path("0000") + " HTTP/1.0",
                          "HEAD " + path("0030") + " HTTP/1.0"));
  EXPECT_THAT(fixture_.Tree(), ElementsAre(std::pair("2005/11/10/radar_eu_0000.gif", 5002),
                                           std::pair("2005/11/10/radar_eu_0015.gif", 5001)));
  EXPECT_EQ(GetFileDateTime(fixture_.Output("2005/11/10/radar_eu_0000.gif")),
            TDateTime::FromDate(2005, 11, 10));
}

TEST_F(MetChartsJob, ACutPictureIsAskedForAgainAlthoughItIsLargeEnough) {
  fixture_.Clock.Now = TDateTime::FromDate(2005, 11, 10, 0, 40);
  fixture_.Context.Shared.BackDays = 1;
  const std::string path = "/daten/blitze/2005/11/euro100000.gif";
  AnswerGet(path, 9000, "HTTP/1.0 200 OK\r\nContent-Length: 9000\r\n\r\n" + Picture(6000));
  Run({"Lightning (Europe)"});
  EXPECT_THAT(Lines(), ElementsAre(Url(path) + " - missing or incomplete: 6000 of 9000 bytes came"));
  EXPECT_THAT(fixture_.Tree(), ElementsAre(std::pair("2005/11/10/blitz_eu_0000.gif", 6000)));

  fixture_.Server.SetHandler({});
  fixture_.Server.Answer(path, Picture(9000), {kModified});
  Run({"Lightning (Europe)"});
  EXPECT_EQ(Lines().back(), Url(path) + " - OK");
  EXPECT_THAT(fixture_.Tree(), ElementsAre(std::pair("2005/11/10/blitz_eu_0000.gif", 9000)));
  const std::size_t requests = fixture_.Server.RequestLines().size();
  Run({"Lightning (Europe)"});
  EXPECT_EQ(fixture_.Server.RequestLines().size(), requests);
}

TEST_F(MetChartsJob, OddHeadersAreSkippedWithoutARequestForTheChart) {
  const struct {
    std::string Reply;
    const char* Line;  ///< nullptr: skipped without a word
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n", nullptr},
      {"HTTP/1.0 200 OK\r\nContent-Length: 9\r\nLast-Modified: Don, 10 Okt 2005 13:47:00 GMT\r\n\r\n",
       nullptr},
      {"HTTP/1.0 200 OK\r\nContent-Length: 9\r\nLast-Modified: Thu, 10 Nov 1959 13:47:00 GMT\r\n\r\n",
       nullptr},
      {"HTTP/1.0 200 OK\r\nContent-Length: 9\r\nLast-Modified: Fri, 01 Jan 1960 00:00:00 GMT\r\n\r\n",
       nullptr},
      {"HTTP/1.0 200 OK\r\nLast-Modified: Thu, 10 Nov 2005 13:47:00 GMT\r\n\r\n", nullptr},
      {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n" + std::string(kModified) + "\r\n\r\n", nullptr},
      {"HTTP/1.0 200 OK\r\nContent-Length: -9\r\n" + std::string(kModified) + "\r\n\r\n", nullptr},
      {"HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r\n" + std::string(kModified) + "\r\n\r\n", nullptr},
      {"HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n" + std::string(kModified) + "\r\n\r\n", nullptr},
      {"HTTP/1.0 405 Method Not Allowed\r\nContent-Length: 9\r\n" + std::string(kModified) + "\r\n\r\n",
       " - refused by the server: 405"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 9\r\nLast-Modified: Tue, 10 Nov 2099 13:47:00 GMT\r\n\r\n",
       " - refused: dated in the future, 2099-11-10"},
  };
  for (const auto& c : cases) {
    fixture_.Display.Lines.clear();
    const std::size_t before = fixture_.Server.RequestLines().size();
    fixture_.Server.SetHandler([&](const std::string&, const std::string&) { return c.Reply; });
    Run({"Bracknell"});
    EXPECT_EQ(fixture_.Server.RequestLines().size(), before + 1) << c.Reply;
    EXPECT_THAT(fixture_.Tree(), IsEmpty()) << c.Reply;
    if (c.Line) {
      EXPECT_THAT(Lines(), ElementsAre(Url("/wz/pics/bracka.gif") + c.Line));
    } else {
      EXPECT_THAT(Lines(), IsEmpty()) << c.Reply;
    }
  }
}

TEST_F(MetChartsJob, HeaderKeysMayComeInAnyCaseAndTwice) {
  AnswerGet(
      "/wz/pics/bracka.gif", 7, HttpReply(Picture(9)),
      "content-length: 9\r\nLAST-MODIFIED: Wed, 09 Nov 2005 00:00:00 GMT\r\nlast-modified: Thu, 10 Nov 2005 "
      "05:59:00 GMT");
  Run({"Bracknell"});
  EXPECT_THAT(fixture_.Tree(), ElementsAre(std::pair("2005/11/10/bracka_0000.gif", 9)));
}

TEST_F(MetChartsJob, AFailedDownloadNeverCostsTheGoodChart) {
  const struct {
    std::string Reply;
    const char* Outcome;
  } cases[] = {
      {HttpReply("gone", {}, "404 Not Found"), " - missing or incomplete: the server answered 404 Not Found"},
      {HttpReply("<html>Sorry" + Picture(2'000'000) + "</html>"),
       " - missing or incomplete: a page came in its place"},
      {HttpReply("\r\n  <!doctype html>"), " - missing or incomplete: a page came in its place"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 9000\r\n\r\n" + Picture(5000),
       " - missing or incomplete: 5000 of 9000 bytes came"},
      {"HTTP/1.0 200 OK\r\n\r\n" + Picture(8999), " - missing or incomplete: 8999 of 9000 bytes came"},
      {"HTTP/1.0 200 OK\r\n\r\n", " - missing or incomplete: 0 of 9000 bytes came"},
      {"nonsense\r\n", " - timed out"},
  };
  const std::string url = Url("/wz/pics/bracka.gif");
  for (const auto& c : cases) {
    fixture_.WriteOutput("2005/11/10/bracka_1200.gif", Picture(1234, 'o'));
    AnswerGet("/wz/pics/bracka.gif", 9000, c.Reply);
    Run({"Bracknell"});
    EXPECT_EQ(Lines().back(), url + c.Outcome);
    EXPECT_EQ(ReadWholeFile(fixture_.Output("2005/11/10/bracka_1200.gif")), Picture(1234, 'o')) << c.Outcome;
    EXPECT_EQ(fixture_.Tree().size(), 1u) << c.Outcome;
    EXPECT_FALSE(fixture_.Ledger.IsNoted(fixture_.Output("2005/11/10/bracka_1200.gif")));
  }
  // Where nothing was, an error reply or a page leaves nothing.
  std::filesystem::remove(fixture_.Output("2005/11/10/bracka_1200.gif"));
  for (int i = 0; i < 3; ++i) {
    AnswerGet("/wz/pics/bracka.gif", 9000, cases[i].Reply);
    Run({"Bracknell"});
    EXPECT_THAT(fixture_.Tree(), IsEmpty());
  }
}

TEST_F(MetChartsJob, AChartThatCannotBeSavedSaysWhy) {
  fixture_.WriteOutput("2005/11/10", "a file where the folder should be");
  fixture_.Server.Answer("/wz/pics/bracka.gif", Picture(9), {kModified});
  Run({"Bracknell"});
  EXPECT_THAT(Lines(), ElementsAre(StartsWith(Url("/wz/pics/bracka.gif") + " - not saved: ")));
  EXPECT_EQ(fixture_.Server.RequestLines().size(), 1u);
}

TEST_F(MetChartsJob, ABadUrlGetsOneLineWithoutItsPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"", " - Empty URL"},
      {"https://host/a.gif", "https://host/a.gif - HTTP Secure Socket is not supported"},
      {"http://user:secret@host/a.gif", "http://...@host/a.gif - Bad port in URL"},
      {"http://host/a\r\nb.gif", " - "},
  };
  for (const auto& [url, line] : cases) {
    fixture_.Display.Lines.clear();
    TMetChartsJob(fixture_.Context, {fixture_.OutputPath(), {"Bracknell"}, url}).Run();
    ASSERT_EQ(Lines().size(), 1u) << url;
    EXPECT_THAT(Lines()[0], testing::HasSubstr(line));
    EXPECT_THAT(Lines()[0], testing::Not(testing::HasSubstr("secret")));
  }
}

TEST_F(MetChartsJob, ASilentServerIsPassedOver) {
  fixture_.Server.StopListening();
  Run({"Bracknell", "Karlsruhe (lightning)"});
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(MetChartsJob, StopsBetweenRequests) {
  fixture_.Run.StopAfterPolls = 5;
  Run({"New Zealand", "Australia"});
  EXPECT_THAT(fixture_.Server.Paths(), testing::SizeIs(5));
  fixture_.Run.Stop = true;
  Run({"New Zealand"});
  EXPECT_EQ(fixture_.Server.Paths().size(), 5u);
}

TEST_F(MetChartsJob, TheRadarArchivesFilesKeepTheirNames) {
  fixture_.Context.Shared.BackDays = 1;
  fixture_.Server.Answer("/data/gss/r-uk051109.zip", Picture(300),
                         {"Last-Modified: Thu, 10 Nov 2005 01:00:00 GMT"});
  Run({"Rain radar (MM) UK"});
  EXPECT_THAT(fixture_.Tree(), ElementsAre(std::pair("2005/11/09/r-uk051109.zip", 300)));
  EXPECT_EQ(GetFileDateTime(fixture_.Output("2005/11/09/r-uk051109.zip")), TDateTime::FromDate(2005, 11, 9));
}

}  // namespace
}  // namespace skyreel
