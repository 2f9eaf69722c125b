#include "net/nm_http.h"

#include <gmock/gmock.h>

#include "base/files.h"
#include "support/failure.h"
#include "support/scripted_server.h"
#include "support/temp_folder.h"

namespace skyreel {
namespace {

using namespace std::string_literals;
using namespace test;
using namespace testing;

/// One reply to whatever is asked.
TScript Answer(const std::string& reply) {
  return TScript().ReadRequest().Reply(reply);
}

const std::string kOk = "HTTP/1.0 200 OK\r\n";
const std::string kAccept =
    "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n";
const std::string kForm = "Content-type: application/x-www-form-urlencoded\r\n";

// --- Requests --------------------------------------------------------------------------------------------

TEST(NmHttpRequest, EveryMethodSendsExactlyItsLines) {
  using U = const std::string&;
  const struct {
    void (*Call)(TNMHTTP&, U url);
    CmdType Type;
    std::string Method, Extra = "", Data = "";
  } kCases[] = {
      {[](TNMHTTP& h, U u) { h.Get(u); }, CmdType::Get, "GET"},
      {[](TNMHTTP& h, U u) { h.Options(u); }, CmdType::Options, "OPTIONS"},
      {[](TNMHTTP& h, U u) { h.Head(u); }, CmdType::Head, "HEAD"},
      {[](TNMHTTP& h, U u) { h.Post(u, "a=b c"); }, CmdType::Post, "POST", "Content-Length: 5\r\n", "a=b+c"},
      {[](TNMHTTP& h, U u) { h.Put(u, "a\0b c"s); }, CmdType::Put, "PUT", "Content-Length: 5\r\n", "a\0b c"s},
      {[](TNMHTTP& h, U u) { h.Patch(u, "xyz"); }, CmdType::Patch, "PATCH", "Content-Length: 3\r\n", "xyz"},
      {[](TNMHTTP& h, U u) { h.Copy(u, "/to"); }, CmdType::Copy, "COPY", "URI-header: /to\r\n"},
      {[](TNMHTTP& h, U u) { h.Move(u, "/to"); }, CmdType::Move, "MOVE", "URI-header: /to\r\n"},
      {[](TNMHTTP& h, U u) { h.Delete(u); }, CmdType::Delete, "DELETE"},
      {[](TNMHTTP& h, U u) { h.Link(u, "l"); }, CmdType::Link, "LINK", "Link: l\r\nContent-Length: 8\r\n"},
      {[](TNMHTTP& h, U u) { h.Unlink(u, "l"); }, CmdType::Unlink, "UNLINK",
       "Link: l\r\nContent-Length: 8\r\n"},
      {[](TNMHTTP& h, U u) { h.Trace(u, "t"); }, CmdType::Trace, "TRACE", "Content-Length: 1\r\n", "t"},
  };
  for (const auto& c : kCases) {
    TScriptedServer server(Answer(kOk + "\r\n"));
    TNMHTTP http;
    std::vector<CmdType> succeeded;
    http.OnSuccess = [&](TNMHTTP&, CmdType type) { succeeded.push_back(type); };
    c.Call(http, server.Url("/x y"));
    server.WaitForConnections(1);
    EXPECT_EQ(server.Received().at(0), c.Method + " /x%20y HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept +
                                           kForm + c.Extra + "\r\n" + c.Data);
    EXPECT_THAT(succeeded, ElementsAre(c.Type));
  }
}

TEST(NmHttpRequest, HeaderInfoProxyAndFilesShapeTheRequest) {
  TTempFolder folder;
  const std::string data = folder.Write("data", std::string(70'000, 'd') + "\0end"s);
  TScriptedServer server({Answer("HTTP/1.0 200 OK\r\n\r\n"), Answer("HTTP/1.0 200 OK\r\n\r\n")});
  TNMHTTP http;
  http.HeaderInfo = {"me@example.org", "Skyreel", "c=1", "http://from/", "Aladdin", "open sesame"};
  http.Get(server.Url("/"));
  const std::string info =
      "User-Agent: me@example.org\r\nFrom: Skyreel\r\nCookie: c=1\r\nReferer: http://from/\r\n"
      "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n";

  http.Proxy = "127.0.0.1";
  http.ProxyPort = server.Port();
  http.OutputFileMode = true;
  http.Header = folder / "head";
  int packets = 0;
  http.OnPacketSent = [&](TPowersock&) { ++packets; };
  http.Post("http://sky.example/a", data);
  server.WaitForConnections(2);
  EXPECT_EQ(server.Received().at(0),
            "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + info + kForm + "\r\n");
  EXPECT_EQ(server.Received().at(1),
            "POST http://sky.example/a HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: sky.example\r\n" +
                kAccept + info + kForm + "Content-Length: 70004\r\n\r\n" + ReadWholeFile(data));
  EXPECT_EQ(packets, 2);
  EXPECT_EQ(http.SentByteCount, 70004);
  EXPECT_THAT(Failure([&] { http.Post("http://sky.example/a", folder / "none"); }), HasSubstr("Cannot read"));
}

TEST(NmHttpRequest, SetValueReplacesAddsAndDeletes) {
  TExStringList list;
  list.Add("GET / HTTP/1.0");
  list.SetValue("Host", "a");
  list.SetValue("From", "me");
  list.SetValue("host", "b");
  list.SetValue("From", "");
  list.SetValue("Cookie", "");
  EXPECT_THAT(list.Lines(), ElementsAre("GET / HTTP/1.0", "host: b"));
}

TEST(NmHttpRequest, NothingReachesTheServerThatHidesALine) {
  THttpServer server;
  const struct {
    const char* Message;
    std::string Url = "/", Cookie = "", Program = "", Line = "";
  } kCases[] = {
      {"Control character in URL", "/a\r\nX: y"},
      {"Control character in URL", "/a\0b"s},
      {"Control character in the request", "/", "a\rb"},
      {"Control character in the request", "/", "", "a\0b"s},
      {"Control character in the request", "/", "", "", "X: a\r\nY: b"},
  };
  for (const auto& c : kCases) {
    TNMHTTP http;
    http.HeaderInfo.Cookie = c.Cookie;
    http.HeaderInfo.LocalProgram = c.Program;
    http.OnAboutToSend = [&](TNMHTTP& sender) { sender.RequestHeaders().Add("X: y" + c.Line); };
    EXPECT_EQ(Failure([&] { http.Get(server.Url(c.Url)); }), c.Message);
  }
  TNMHTTP http;
  EXPECT_EQ(Failure([&] { http.Copy(server.Url(), "/b\nX: y"); }), "Control character in the request");
  EXPECT_EQ(Failure([&] { http.Get(""); }), "Empty URL");
  EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST(NmHttpRequest, PortStaysWithItsServer) {
  TScriptedServer server(std::vector<TScript>(3, Answer(kOk + "\r\n")));
  TNMHTTP http;
  http.OnAboutToSend = [&](TNMHTTP& sender) {
    if (sender.Port != server.Port()) throw std::runtime_error(std::to_string(sender.Port));
  };
  const auto port = [&](const std::string& url) { return Failure([&] { http.Get(url); }); };
  EXPECT_EQ(port(server.Address() + "/x"), "");
  EXPECT_EQ(port("other.example/x"), "80");
  EXPECT_EQ(port("other.example:81/x"), "81");
  EXPECT_EQ(port("/x"), "81") << "the same server as before";
  http.Port = server.Port();  // the owner's own
  EXPECT_EQ(port("127.0.0.1/x"), "");
  EXPECT_EQ(port("other.example:81/x"), "81");
  EXPECT_EQ(port("127.0.0.1/x"), "");
}

// --- Replies ---------------------------------------------------------------------------------------------

TEST(NmHttpReply, HeaderAndBodyArriveWholeInStringAndFile) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
  const struct {
    std::string Reply;
    int Code;
    std::string Body;
    std::int64_t Announced;
    bool Replaced = true;  // the file
  } kCases[] = {
      {"HTTP/1.0 200 OK\nContent-Length: 3\n\nabc", 200, "abc", 3},
      {kOk + "\r\nx", 200, "x", 0},
      {HttpReply("\0\r\n\xFF"s) + "extra", 200, "\0\r\n\xFF"s, 4},
      {HttpReply(""), 200, "", 0},
      {HttpReply("gone", {}, "404 Not Found"), 404, "gone", 4},
      {kOk + "Content-Length: 99999999999999999999\r\n\r\nabc", 200, "abc", INT64_MAX},
      {kOk + "Content-Length: 10\r\nX-Part", 200, "", 10, false},
      {"HTTP/1.0 fine\r\n\r\nabc", 0, "abc", 0},
      {"HTTP/1.0 204 No Content\r\nContent-Length: 3\r\n\r\nabc", 204, "", 3, false},
      {"HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\n" + HttpReply("abc"), 200, "abc", 3},
      {"HTTP/1.1 100 Continue\r\n\r\n", 100, "", 0, false},
      {chunked + "Content-Length: 3\r\n\r\n3\r\nabc\r\n1;x=y\r\nd\r\n0\r\nT: v\r\n\r\n", 200, "abcd", 0},
      {chunked + "\r\n0\r\n\r\n", 200, "", 0},
  };
  TTempFolder folder;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Reply);
    TScriptedServer server({Answer(c.Reply), Answer(c.Reply)});
    TNMHTTP http;
    for (const bool to_file : {false, true}) {
      http.InputFileMode = to_file;
      http.Body = to_file ? folder.Write("body", "older").string() : "older";
      http.Get(server.Url("/a"));
      EXPECT_EQ(to_file ? ReadWholeFile(http.Body) : http.Body, to_file && !c.Replaced ? "older" : c.Body);
      EXPECT_EQ(http.ReplyCode, c.Code);
      EXPECT_EQ(http.TransferSize, c.Announced);
      EXPECT_EQ(http.ReceivedByteCount, static_cast<std::int64_t>(c.Body.size()));
      EXPECT_FALSE(http.Connected);
    }
  }
}

TEST(NmHttpReply, NothingWaitsForABodyThatCannotCome) {
  // The server keeps each of these connections open.
  const std::pair<std::string, bool> kCases[] = {
      {HttpReply("abc"), false},
      {HttpReply(""), false},
      {"HTTP/1.0 204 No Content\r\n\r\n", false},
      {kOk + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", false},
      {kOk + "Content-Length: 1000\r\n\r\n", true},
      {kOk + "\r\n", true},
  };
  for (const auto& [reply, head] : kCases) {
    TScriptedServer server(Answer(reply).WaitForClose());
    TNMHTTP http;
    http.TimeOut = 5000;
    EXPECT_EQ(Failure([&] { head ? http.Head(server.Url()) : http.Get(server.Url()); }), "") << reply;
  }
}

TEST(NmHttpReply, EventsTellTheOutcomeAndStartNothing) {
  THttpServer server;
  server.Answer("/ok", "x");
  server.Answer("/secret", "no", {}, "401 Unauthorized");
  std::string events;
  TNMHTTP http;
  http.ReportLevel = 2;
  http.OnStatus = [&](TPowersock&, const std::string& text) { events += text + "|"; };
  http.OnAboutToSend = [&](TNMHTTP& sender) { events += sender.Connected ? "connected?|" : "sends|"; };
  http.OnSuccess = [&](TNMHTTP& sender, CmdType) {
    events += "success|" + Failure([&] { sender.Get(server.Url("/ok")); }) + "|";
  };
  http.OnFailure = [&](TNMHTTP&, CmdType) { events += "failure|"; };
  http.OnAuthenticationNeeded = [&](TNMHTTP&) { events += "authentication|"; };
  http.OnPacketRecvd = [&](TPowersock& sender) {
    events += std::to_string(sender.ReceivedByteCount) + " of " + std::to_string(sender.TransferSize) + "|";
  };
  http.Get(server.Url("/ok"));
  EXPECT_EQ(http.Body, "x");
  http.Get(server.Url("/secret"));
  EXPECT_EQ(events,
            "sends|1 of 1|success|Busy with another operation|Transaction Completed|"
            "sends|2 of 2|failure|authentication|");
}

TEST(NmHttpReply, APageKeptInMemoryHasALimit) {
  THttpServer server;
  server.Answer("/fits", std::string(TPowersock::kMaxKept, 'x'));
  server.Answer("/large", std::string(TPowersock::kMaxKept + 1, 'x'));
  TNMHTTP http;
  http.Get(server.Url("/fits"));
  EXPECT_EQ(http.Body.size(), TPowersock::kMaxKept);
  EXPECT_EQ(Failure<ESockError>([&] { http.Get(server.Url("/large")); }), "Reply too large");
}

// --- Redirects -------------------------------------------------------------------------------------------

TEST(NmHttpRedirect, FollowsTheLocationToTheReplyWhoseHeaderCounts) {
  TTempFolder folder;
  for (const char* status : {"300 Choices", "301 Moved", "302 Found"}) {
    THttpServer server;
    server.Answer("/dir/a", "moved", {"Location: b.gif"}, status);
    server.Answer("/b.gif", "moved", {"Location: /c.gif"}, status);
    server.Answer("/c.gif", "moved", {"Location: " + server.Url("/d.gif")}, status);
    server.Answer("/d.gif", "here", {"X-A: 1"});
    TNMHTTP http;
    http.Get(server.Url("/dir/a"));
    EXPECT_EQ(http.Body, "here");
    EXPECT_EQ(http.URL(), server.Url("/d.gif"));
    EXPECT_EQ(http.Header, kOk + "X-A: 1\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(http.LastReply, kOk);
    EXPECT_THAT(server.Paths(), ElementsAre("/dir/a", "/b.gif", "/c.gif", "/d.gif"));
    const std::string header = std::exchange(http.Header, folder.Write("head", "older"));
    http.OutputFileMode = true;
    http.Get(server.Url("/dir/a"));
    EXPECT_EQ(ReadWholeFile(http.Header), header);
  }
}

TEST(NmHttpRedirect, ThroughAProxyTheWholeUrlIsAsked) {
  TScriptedServer proxy({Answer("HTTP/1.0 302 Found\r\nLocation: b.gif\r\n\r\n"), Answer(HttpReply("here"))});
  TNMHTTP http;
  http.Proxy = "127.0.0.1";
  http.ProxyPort = proxy.Port();
  http.Get("http://sky.example/a");
  EXPECT_THAT(proxy.Lines(), Contains("GET http://sky.example/b.gif HTTP/1.0"));
}

TEST(NmHttpRedirect, OtherRepliesRepeatTheRequestUpToTwentyTimes) {
  for (const char* status : {"299 Odd", "302 Found", "303 Other", "399 Odd"}) {
    THttpServer server;
    server.Answer("/a", "", {}, status);
    TNMHTTP http;
    EXPECT_EQ(Failure<ESockError>([&] { http.Get(server.Url("/a")); }), "Too many redirects") << status;
    EXPECT_EQ(server.Paths(), std::vector<std::string>(21, "/a"));
    server.Answer("/a", "at last");
    http.Get(server.Url("/a"));
    EXPECT_EQ(http.Body, "at last");
  }
}

TEST(NmHttpRedirect, HandlerStopsIt) {
  TTempFolder folder;
  THttpServer server;
  server.Answer("/a", "moved", {"Location: /b"}, "302 Found");
  TNMHTTP http;
  http.InputFileMode = true;
  http.Body = folder.Write("body", "older");
  http.OnRedirect = [&](TNMHTTP& sender, bool& handled) {
    EXPECT_EQ(sender.Location(), "/b");
    handled = true;
  };
  http.Get(server.Url("/a"));
  EXPECT_EQ(http.ReplyCode, 302);
  EXPECT_EQ(ReadWholeFile(http.Body), "moved");
  EXPECT_THAT(server.Paths(), ElementsAre("/a"));
}

TEST(NmHttpRedirect, CredentialsAndCookiesStayWithTheirServer) {
  THttpServer other, server;
  other.Answer("/b", "moved again", {"Location: " + server.Url("/c"), "Set-Cookie: other=1"}, "302 Found");
  other.Answer("/plain", "x");
  server.Answer("/a", "moved", {"Location: " + other.Url("/b"), "Set-Cookie: mine=1"}, "302 Found");
  server.Answer("/c", "here");
  server.Answer("/same", "moved", {"Location: /c", "Set-Cookie: mine=2"}, "302 Found");
  TNMHTTP http;
  http.HeaderInfo.UserId = "user";
  http.HeaderInfo.Password = "secret";
  http.HeaderInfo.Cookie = "owner=1";

  http.Get(server.Url("/a"));
  const auto first = server.Received();
  EXPECT_THAT(first.at(0), HasSubstr("Cookie: owner=1\r\n"));
  EXPECT_THAT(first.at(0), HasSubstr("Authorization: "));
  EXPECT_THAT(other.Received().at(0), Not(HasSubstr("Cookie")));
  EXPECT_THAT(other.Received().at(0), Not(HasSubstr("Authorization")));
  EXPECT_THAT(first.at(1), HasSubstr("Authorization: "));
  EXPECT_THAT(first.at(1), Not(HasSubstr("Cookie"))) << "the other server's";

  http.Get(server.Url("/same"));
  EXPECT_EQ(http.HeaderInfo.Cookie, "mine=2");
  EXPECT_THAT(server.Received().at(3), HasSubstr("Cookie: mine=2\r\n"));
  http.Get(other.Url("/plain"));
  EXPECT_THAT(other.Received().at(1), Not(HasSubstr("Cookie")));
  EXPECT_THAT(other.Received().at(1), HasSubstr("Authorization: ")) << "asked by the owner";
}

TEST(NmHttpRedirect, AbortBetweenTwoRequestsOfARedirectIsKept) {
  THttpServer server;
  server.Answer("/a", "", {"Location: /b"}, "302 Found");
  server.Answer("/b", "never");
  TNMHTTP http;
  http.OnRedirect = [](TNMHTTP& sender, bool&) { sender.Abort(); };
  EXPECT_THROW(http.Get(server.Url("/a")), EAbortError);
  EXPECT_THAT(server.Paths(), ElementsAre("/a"));
}

}  // namespace
}  // namespace skyreel
