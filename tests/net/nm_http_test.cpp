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

/// One reply to whatever is asked; the server then leaves it to the client to close.
std::string Answer(const std::string& reply) {
  return "<request>" + reply + "<wait>";
}

const std::string kOk = "HTTP/1.0 200 OK\r\n", kEmpty = HttpReply("");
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
  } rows[] = {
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
  for (const auto& row : rows) {
    // A reply to HEAD has no body, whatever it announces.
    TScriptedServer server(Answer(row.Method == "HEAD" ? kOk + "Content-Length: 9\r\n\r\n" : kEmpty));
    TNMHTTP http;
    std::vector<CmdType> succeeded;
    http.OnSuccess = [&](TNMHTTP&, CmdType type) { succeeded.push_back(type); };
    row.Call(http, server.Url("/x y"));
    EXPECT_EQ(server.Received(1).at(0), row.Method + " /x%20y HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept +
                                            kForm + row.Extra + "\r\n" + row.Data);
    EXPECT_THAT(succeeded, ElementsAre(row.Type));
  }
}

TEST(NmHttpRequest, HeaderInfoProxyAndFilesShapeTheRequest) {
  TTempFolder folder;
  const std::string data = folder.Write("data", std::string(70'000, 'd') + "\0end"s);
  TScriptedServer server(Answer(kEmpty));
  TNMHTTP http;
  http.HeaderInfo = {"me@example.org", "Skyreel", "c=1", "http://from/", "Aladdin", "open sesame"};
  http.OnAboutToSend = [](TNMHTTP& sender) {
    for (const char* name : {"Host", "X", "Content-Type"}) sender.RequestHeaders().SetValue(name, "new");
    sender.RequestHeaders().SetValue("Proxy-connection", "");
    sender.RequestHeaders().SetValue("Y", "");
  };
  http.Proxy = "127.0.0.1";
  http.ProxyPort = server.Port();
  http.OutputFileMode = true;
  http.Header = folder / "head";
  int packets = 0;
  http.OnPacketSent = [&](TPowersock&) { ++packets; };
  http.Post("http://sky.example/a", data);
  EXPECT_EQ(server.Received(1).at(0),
            "POST http://sky.example/a HTTP/1.0\r\nHost: new\r\n" + kAccept +
                "User-Agent: me@example.org\r\nFrom: Skyreel\r\nCookie: c=1\r\nReferer: http://from/\r\n"
                "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nContent-Type: new\r\n"
                "Content-Length: 70004\r\nX: new\r\n\r\n" +
                ReadWholeFile(data));
  EXPECT_EQ(packets, 2);
  EXPECT_EQ(http.SentByteCount, 70004);
  EXPECT_THAT(Failure([&] { http.Post("http://sky.example/a", folder / "none"); }), HasSubstr("Cannot read"));
}

TEST(NmHttpRequest, NothingReachesTheServerThatHidesALine) {
  THttpServer server;
  const struct {
    const char* Message;
    std::string Url = "/", Cookie = "", Program = "", Line = "";
  } rows[] = {
      {"Control character in URL", "/a\r\nX: y"},
      {"Control character in the request", "/", "a\rb"},
      {"Control character in the request", "/", "", "a\0b"s},
      {"Control character in the request", "/", "", "", "X: a\r\nY: b"},
  };
  TNMHTTP http;
  EXPECT_EQ(Failure([&] { http.Copy(server.Url(), "/b\nX: y"); }), "Control character in the request");
  for (const auto& row : rows) {
    http.HeaderInfo.Cookie = row.Cookie;
    http.HeaderInfo.LocalProgram = row.Program;
    http.OnAboutToSend = [&](TNMHTTP& sender) { sender.RequestHeaders().Add("X: y" + row.Line); };
    EXPECT_EQ(Failure([&] { http.Get(server.Url(row.Url)); }), row.Message);
  }
  EXPECT_THAT(server.Received(), IsEmpty());
}

TEST(NmHttpRequest, PortStaysWithItsServer) {
  TScriptedServer server(Answer(kEmpty), 3);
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
    bool Closes = false, Replaced = true;  // the server; the file
  } rows[] = {
      {"HTTP/1.0 200 OK\nContent-Length: 3\n\nabc", 200, "abc", 3},
      {kOk + "\r\nx", 200, "x", 0, true},
      {HttpReply("\0\r\n\xFF"s) + "extra", 200, "\0\r\n\xFF"s, 4},
      {kEmpty, 200, "", 0},
      {HttpReply("gone", {}, "404 Not Found"), 404, "gone", 4},
      {kOk + "Content-Length: 10\r\nX-Part", 200, "", 10, true, false},
      {"HTTP/1.0 fine\r\n\r\nabc", 0, "abc", 0, true},
      {"HTTP/1.0 204 No Content\r\nContent-Length: 3\r\n\r\nabc", 204, "", 3, false, false},
      {"HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\n" + HttpReply("abc"), 200, "abc", 3},
      {"HTTP/1.1 100 Continue\r\n\r\n", 100, "", 0, true, false},
      {chunked + "Content-Length: 3\r\n\r\n3\r\nabc\r\n1;x=y\r\nd\r\n0\r\nT: v\r\n\r\n", 200, "abcd", 0},
      {chunked + "\r\n0\r\n\r\n", 200, "", 0},
  };
  TTempFolder folder;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Reply);
    TScriptedServer server(row.Closes ? "<request>" + row.Reply : Answer(row.Reply), 2);
    TNMHTTP http;
    http.TimeOut = 5000;
    for (const bool to_file : {false, true}) {
      http.InputFileMode = to_file;
      http.Body = to_file ? folder.Write("body", "older").string() : "older";
      http.Get(server.Url("/a"));
      EXPECT_EQ(to_file ? ReadWholeFile(http.Body) : http.Body,
                to_file && !row.Replaced ? "older" : row.Body);
      EXPECT_EQ(http.ReplyCode, row.Code);
      EXPECT_EQ(http.TransferSize, row.Announced);
      EXPECT_EQ(http.ReceivedByteCount, static_cast<std::int64_t>(row.Body.size()));
      EXPECT_FALSE(http.Connected);
    }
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
  http.Get(server.Url("/secret"));
  EXPECT_EQ(events,
            "sends|1 of 1|success|Busy with another operation|Transaction Completed|"
            "sends|2 of 2|failure|authentication|");
}

// --- Redirects -------------------------------------------------------------------------------------------

TEST(NmHttpRedirect, FollowsTheLocationToTheReplyWhoseHeaderCounts) {
  TTempFolder folder;
  THttpServer server;
  server.Answer("/dir/a", "moved", {"Location: b.gif"}, "300 Choices");
  server.Answer("/b.gif", "moved", {"Location: /c.gif"}, "301 Moved");
  server.Answer("/c.gif", "moved", {"Location: " + server.Url("/d.gif")}, "302 Found");
  server.Answer("/d.gif", "here", {"X-A: 1"});
  server.Answer("http://sky.example/a", "moved", {"Location: b"}, "302 Found");
  server.Answer("http://sky.example/b", "far");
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
  http.Proxy = "127.0.0.1";
  http.ProxyPort = server.Port();
  http.Get("http://sky.example/a");
  EXPECT_EQ(http.Body, "far") << "through a proxy the whole URL is asked";
}

TEST(NmHttpRedirect, OtherRepliesRepeatTheRequestUpToTwentyTimes) {
  for (const char* status : {"299 Odd", "302 Found", "303 Other", "399 Odd"}) {
    THttpServer server;
    server.Answer("/a", "", {}, status);
    TNMHTTP http;
    EXPECT_EQ(Failure<ESockError>([&] { http.Get(server.Url("/a")); }), "Too many redirects") << status;
    EXPECT_EQ(server.Paths(), std::vector<std::string>(21, "/a"));
  }
}

TEST(NmHttpRedirect, AnAbortOrAHandlerStopsIt) {
  TTempFolder folder;
  THttpServer server;
  server.Answer("/a", "moved", {"Location: /b"}, "302 Found");
  TNMHTTP http;
  http.InputFileMode = true;
  http.Body = folder.Write("body", "older");
  http.OnRedirect = [](TNMHTTP& sender, bool&) { sender.Abort(); };
  EXPECT_THROW(http.Get(server.Url("/a")), EAbortError);
  EXPECT_EQ(ReadWholeFile(http.Body), "older");
  http.OnRedirect = [](TNMHTTP& sender, bool& handled) { handled = sender.Location() == "/b"; };
  http.Get(server.Url("/a"));
  EXPECT_EQ(http.ReplyCode, 302);
  EXPECT_EQ(ReadWholeFile(http.Body), "moved");
  EXPECT_THAT(server.Paths(), ElementsAre("/a", "/a"));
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
  http.Get(server.Url("/same"));
  EXPECT_EQ(http.HeaderInfo.Cookie, "mine=2");
  http.Get(other.Url("/plain"));

  /// What of the two each request carried.
  const auto sent = [](const TScriptedServer& to) {
    std::vector<std::string> all;
    for (const std::string& request : to.Received()) {
      const std::size_t cookie = request.find("Cookie: ");
      all.push_back(cookie == std::string::npos ? "" : request.substr(cookie + 8, 7));
      if (request.find("Authorization: ") != std::string::npos) all.back() += "+";
    }
    return all;
  };
  EXPECT_THAT(sent(server), ElementsAre("owner=1+", "+", "+", "mine=2\r+"));
  EXPECT_THAT(sent(other), ElementsAre("", "+")) << "the second was asked by the owner";
}

}  // namespace
}  // namespace skyreel
