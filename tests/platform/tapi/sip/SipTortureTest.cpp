// The SIP torture messages of RFC 4475, written out from the RFC with their addresses pointed
// at the test, each sent to a line taking direct calls: the status it must get (0: none, for
// the responses among them and for what cannot be answered), and whether the line rang.
#include "RawCalls.h"
#include "SipLineFixture.h"
#include "StderrTap.h"

namespace sipline {
namespace {

struct Torture {
  const char* name;  // as the RFC calls it
  std::string message;
  int status;            // the first response from 180 up, 0 for none
  std::string mustHave;  // a header line the response carries, "" for none
};

// The session description most of the RFC's INVITEs carry: audio the line takes, and a video
// stream with an rtpmap it cannot read but declines anyway.
const std::string kSdp =
    "v=0\n"
    "o=mhandley 29739 7272939 IN IP4 127.0.0.1\n"
    "s=-\n"
    "c=IN IP4 127.0.0.1\n"
    "t=0 0\n"
    "m=audio $rtp RTP/AVP 0 12\n"
    "m=video 3227 RTP/AVP 31\n"
    "a=rtpmap:31 LPC\n";

std::string Repeat(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// Long values in header fields (3.1.1.7): every Via but the last without a branch, as the
// hops of RFC 2543 wrote them.
std::string LongRequest() {
  std::string vias = "Via: SIP/2.0/UDP $me\n";
  for (int hop = 32; hop >= 2; --hop) {
    vias += std::string(hop % 2 ? "v" : "Via") + ": SIP/2.0/TCP sip" + std::to_string(hop) +
            ".example.com\n";
  }
  vias += "Via: SIP/2.0/TCP sip1.example.com;branch=z9hG4bK-longreq\n";
  return "INVITE sip:user@example.com SIP/2.0\n"
         "To: \"I have a user name of " +
         Repeat("extreme", 10) + " proportion\" <sip:user@example.com:6000;unknownparam1=very" +
         Repeat("long", 20) + "value;longparam" + Repeat("name", 25) + "=shortvalue>\n" +
         "from: sip:" + Repeat("amazinglylongcallername", 5) + "@example.net;tag=12982424;unknown" +
         Repeat("headerparamname", 10) + "=unknowheaderparam" + Repeat("value", 15) +
         ";unknownValueless" + Repeat("paramname", 10) + "\n" + "Call-ID: longreq.one" +
         Repeat("really", 30) + "longcallid\n" + "CSeq: 3882340 INVITE\n" + "Unknown-" +
         Repeat("Long", 20) + "-Name: unknown-" + Repeat("long", 20) + "-value; unknown-" +
         Repeat("long", 20) + "-parameter-name = unknown-" + Repeat("long", 20) +
         "-parameter-value\n" + vias + "Max-Forwards: 68\n" +
         "Contact: <sip:" + Repeat("amazinglylongcallername", 5) + "@host5.example.net>\n" +
         "Content-Type: application/sdp\n" + "l: $len\n\n" + kSdp;
}

std::vector<Torture> Messages() {
  const std::string register_ = "REGISTER sip:example.com SIP/2.0\n";
  return {
      // 3.1.1: valid messages.
      {"wsinv",
       "INVITE sip:vivekg@chair-dnrc.example.com;unknownparam SIP/2.0\n"
       "TO :\n"
       " sip:vivekg@chair-dnrc.example.com ;   tag    = 1918181833n\n"
       "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\n"
       "  ;\n"
       "  tag = 98asjd8\n"
       "MaX-fOrWaRdS: 0068\n"
       "Call-ID: wsinv.ndaksdj@192.0.2.1\n"
       "Content-Length   : $len\n"
       "cseq: 0009\n"
       "  INVITE\n"
       "Via  : SIP  /   2.0\n"
       " /UDP\n"
       "    $me;branch=390skdjuw\n"
       "s :\n"
       "NewFangledHeader:   newfangled value\n"
       " continued newfangled value\n"
       "UnknownHeaderWithUnusualValue: ;;,,;;,;\n"
       "Content-Type: application/sdp\n"
       "Route:\n"
       " <sip:services.example.com;lr;unknownwith=value;unknown-no-value>\n"
       "v:  SIP  / 2.0  / TCP     spindle.example.com   ;\n"
       "  branch  =   z9hG4bK9ikj8  ,\n"
       " SIP  /    2.0   / UDP  192.168.255.111   ; branch=\n"
       " z9hG4bK30239\n"
       "m:\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com> ; newparam =\n"
       "      newvalue ;\n"
       "  secondparam ; q = 0.33\n\n" +
           kSdp,
       481, ""},  // a To tag of a dialog the line does not have
      {"intmeth",
       "!interesting-Method0123456789_*+`.%indeed'~ "
       "sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*:&it+has=1,weird!*pas$wo~d_too."
       "(doesn't-it)@example.com SIP/2.0\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bK-.!%66*_+`'~\n"
       "To: \"BEL:\\\x07 NUL:\\<NUL> DEL:\\\x7F\" "
       "<sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com>\n"
       "From: token1~` token2'+_ token3*%!.- <sip:mundane@example.com>;fromParam''~+*_!.-%="
       "\"\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0\xD1\x8E\xD1\x89\xD0\xB8\xD0\xB9\";"
       "tag=_token~1'+`*%!-.\n"
       "Call-ID: intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{\n"
       "CSeq: 139122385 !interesting-Method0123456789_*+`.%indeed'~\n"
       "Max-Forwards: 255\n"
       "extensionHeader-!.%*+_`'~:\xEF\xBB\xBF\xE5\xA4\xA7\xE5\x81\x9C\xE9\x9B\xBB\n"
       "Content-Length: 0\n\n",
       501, ""},
      {"esc01",
       "INVITE sip:sips%3Auser%40example.com@example.net SIP/2.0\n"
       "To: sip:%75se%72@example.com\n"
       "From: <sip:I%20have%20spaces@example.net>;tag=938\n"
       "Max-Forwards: 87\n"
       "i: esc01.239409asdfakjkn23onasd0-3234\n"
       "CSeq: 234234 INVITE\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "C: application/sdp\n"
       "Contact:\n"
       "  <sip:cal%6Cer@host5.example.net;%6C%72;n%61me=v%61lue%25%34%31>\n"
       "Content-Length: $len\n\n" +
           kSdp,
       180, ""},
      {"escnull",
       register_ + "To: sip:null-%00-null@example.com\n"
                   "From: sip:null-%00-null@example.com;tag=839923423\n"
                   "Max-Forwards: 70\n"
                   "Call-ID: escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd\n"
                   "CSeq: 14398234 REGISTER\n"
                   "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
                   "Contact: <sip:%00@host5.example.com>\n"
                   "Contact: <sip:%00%00@host5.example.com>\n"
                   "L:0\n\n",
       405, "Allow: INVITE"},
      {"esc02",
       "RE%47IST%45R sip:registrar.example.com SIP/2.0\n"
       "To: \"%Z%45\" <sip:resource@example.com>\n"
       "From: \"%Z%45\" <sip:resource@example.com>;tag=f232jadfj23\n"
       "Call-ID: esc02.asdfnqwo34rq23i34jrjasdcnl23nrlknsdf\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bK209323\n"
       "CSeq: 29344 RE%47IST%45R\n"
       "Max-Forwards: 70\n"
       "Contact: <sip:alias1@host1.example.com>\n"
       "C%6Fntact: <sip:alias2@host2.example.com>\n"
       "Contact: <sip:alias3@host3.example.com>\n"
       "l: 0\n\n",
       501, ""},
      {"lwsdisp",
       "OPTIONS sip:user@example.com SIP/2.0\n"
       "To: sip:user@example.com\n"
       "From: caller<sip:caller@example.com>;tag=323\n"
       "Max-Forwards: 70\n"
       "Call-ID: lwsdisp.1234abcd@funky.example.com\n"
       "CSeq: 60 OPTIONS\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "l: 0\n\n",
       200, ""},
      {"longreq", LongRequest(), 180, ""},
      {"dblreq",
       register_ + "To: sip:j.user@example.com\n"
                   "From: sip:j.user@example.com;tag=43251j3j324\n"
                   "Max-Forwards: 8\n"
                   "I: dblreq.0ha0isndaksdj99sdfafnl3lk233412\n"
                   "Contact: sip:j.user@host.example.com\n"
                   "CSeq: 8 REGISTER\n"
                   "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw23492\n"
                   "Content-Length: 0\n\n"
                   "INVITE sip:joe@example.com SIP/2.0\n"
                   "t: sip:joe@example.com\n"
                   "From: sip:caller@example.net;tag=141334\n"
                   "Max-Forwards: 8\n"
                   "Call-ID: dblreq.0ha0isnda977644900765@192.0.2.15\n"
                   "CSeq: 8 INVITE\n"
                   "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw380234\n"
                   "Content-Length: 0\n\n",
       405, ""},  // the INVITE after the REGISTER's end is no request
      {"semiuri",
       "OPTIONS sip:user;par=u%40example.net@example.com SIP/2.0\n"
       "To: sip:j_user@example.com\n"
       "From: sip:caller@example.org;tag=33242\n"
       "Max-Forwards: 3\n"
       "Call-ID: semiuri.0ha0isndaksdj\n"
       "CSeq: 8 OPTIONS\n"
       "Accept: application/sdp, application/pkcs7-mime,\n"
       "        multipart/mixed, multipart/signed,\n"
       "        message/sip, message/sipfrag\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "l: 0\n\n",
       200, ""},
      {"transports",
       "OPTIONS sip:user@example.com SIP/2.0\n"
       "To: sip:user@example.com\n"
       "From: <sip:caller@example.com>;tag=323\n"
       "Max-Forwards: 70\n"
       "Call-ID:  transports.kijh4akdnaqjkwendsasfdj\n"
       "Accept: application/sdp\n"
       "CSeq: 60 OPTIONS\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "Via: SIP/2.0/SCTP t2.example.com;branch=z9hG4bKklasjdhf\n"
       "Via: SIP/2.0/TLS t3.example.com;branch=z9hG4bK2980unddj\n"
       "Via: SIP/2.0/UNKNOWN t4.example.com;branch=z9hG4bKasd0f3en\n"
       "Via: SIP/2.0/TCP t5.example.com;branch=z9hG4bK0a9idfnee\n"
       "l: 0\n\n",
       200, ""},
      {"mpart01",
       "MESSAGE sip:kumiko@example.org SIP/2.0\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bK-mpart01\n"
       "Max-Forwards: 70\n"
       "From: \"Nobuko\" <sip:nobuko@example.com>;tag=5t2f9o\n"
       "To: \"Kumiko\" <sip:kumiko@example.org>\n"
       "Call-ID: mpart01.3f6c9e2d@example.com\n"
       "CSeq: 1 MESSAGE\n"
       "MIME-Version: 1.0\n"
       "Content-Type: multipart/mixed;boundary=7a9cbec02ceef655\n"
       "Content-Length: $len\n\n"
       "--7a9cbec02ceef655\n"
       "Content-Type: text/plain\n"
       "Content-Transfer-Encoding: 8bit\n\n"
       "Hello\n"
       "--7a9cbec02ceef655\n"
       "Content-Type: application/octet-stream\n"
       "Content-Transfer-Encoding: binary\n\n"
       "0123456789\n"
       "--7a9cbec02ceef655--\n",
       405, ""},
      {"unreason",
       "SIP/2.0 200 = 2**3 * 5**2 \xD0\xBD\xD0\xBE \xD1\x81\xD1\x82\xD0\xBE \xD0\xB4\xD0\xB5"
       "\xD0\xB2\xD1\x8F\xD0\xBD\xD0\xBE\xD1\x81\xD1\x82\xD0\xBE\n"
       "Via: SIP/2.0/UDP 192.0.2.198;branch=z9hG4bK1324923\n"
       "Call-ID: unreason.1234ksdfak3j2erwedfsASdf\n"
       "CSeq: 35 INVITE\n"
       "From: sip:user@example.com;tag=11141343\n"
       "To: sip:user@example.edu;tag=2229\n"
       "Content-Length: 0\n\n",
       0, ""},
      {"noreason",
       "SIP/2.0 100 \n"
       "Via: SIP/2.0/UDP 192.0.2.105;branch=z9hG4bK2398ndaoe\n"
       "Call-ID: noreason.asndj203insdf99223ndf\n"
       "CSeq: 35 INVITE\n"
       "From: <sip:user@example.com>;tag=39ansfi3\n"
       "To: <sip:user@example.edu>;tag=902jndnke3\n"
       "Content-Length: 0\n\n",
       0, ""},

      // 3.1.2: invalid messages.
      {"badinv01",
       "INVITE sip:user@example.com SIP/2.0\n"
       "To: sip:j.user@example.com\n"
       "From: sip:caller@example.net;tag=134161461246\n"
       "Max-Forwards: 7\n"
       "Call-ID: badinv01.0ha0isndaksdjasdf3234nas\n"
       "CSeq: 8 INVITE\n"
       "Via: SIP/2.0/UDP $me;;,;,,\n"
       "Contact: \"Joe\" <sip:joe@example.org>;;;;\n"
       "Content-Length: $len\n"
       "Content-Type: application/sdp\n\n" +
           kSdp,
       400, ""},
      {"clerr",
       "INVITE sip:user@example.com SIP/2.0\n"
       "Max-Forwards: 80\n"
       "To: sip:j.user@example.com\n"
       "From: sip:caller@example.net;tag=93942939o2\n"
       "Contact: <sip:caller@hungry.example.net>\n"
       "Call-ID: clerr.0ha0isndaksdjweiafasdk3\n"
       "CSeq: 8 INVITE\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bK-39234-23523\n"
       "Content-Type: application/sdp\n"
       "Content-Length: 9999\n\n" +
           kSdp,
       400, ""},
      {"ncl",
       "INVITE sip:user@example.com SIP/2.0\n"
       "Max-Forwards: 254\n"
       "To: sip:j.user@example.com\n"
       "From: sip:caller@example.net;tag=32394234\n"
       "Call-ID: ncl.0ha0isndaksdj2193423r542w35\n"
       "CSeq: 0 INVITE\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "Contact: <sip:caller@example53.example.net>\n"
       "Content-Type: application/sdp\n"
       "Content-Length: -999\n\n" +
           kSdp,
       400, ""},
      {"scalar02",
       register_ +
           "Via: SIP/2.0/UDP $me;branch=z9hG4bK342sdfoi3\n"
           "To: <sip:user@example.com>\n"
           "From: <sip:user@example.com>;tag=239232jh3\n"
           "CSeq: 36893488147419103232 REGISTER\n"
           "Call-ID: scalar02.23o0pd9vanlq3wnrlnewofjas9ui32\n"
           "Max-Forwards: 300\n"
           "Expires: 1" +
           std::string(48, '0') +
           "\n"
           "Contact: <sip:user@host129.example.com>\n"
           "  ;expires=280297596632815\n"
           "Content-Length: 0\n\n",
       400, ""},
      {"scalarlg",
       "SIP/2.0 503 Service Unavailable\n"
       "Via: SIP/2.0/TCP host129.example.com;branch=z9hG4bKzzxdiwo34sw;received=192.0.2.129\n"
       "To: <sip:user@example.com>\n"
       "From: <sip:other@example.net>;tag=2easdjfejw\n"
       "CSeq: 9292394834772304023312 OPTIONS\n"
       "Call-ID: scalarlg.noase0of0234hn2qofoaf0232aewf2394r\n"
       "Retry-After: 949302838503028349304023988\n"
       "Warning: 1812 overture \"In Progress\"\n"
       "Content-Length: 0\n\n",
       0, ""},
      {"quotbal",
       "INVITE sip:user@example.com SIP/2.0\n"
       "To: \"Mr. J. User <sip:j.user@example.com>\n"
       "From: sip:caller@example.net;tag=93334\n"
       "Max-Forwards: 10\n"
       "Call-ID: quotbal.aksdj\n"
       "Contact: <sip:caller@host59.example.net>\n"
       "CSeq: 8 INVITE\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw39234\n"
       "Content-Type: application/sdp\n"
       "Content-Length: $len\n\n" +
           kSdp,
       400, ""},
      {"ltgtruri",
       "INVITE <sip:user@example.com> SIP/2.0\n"
       "To: sip:user@example.com\n"
       "From: sip:caller@example.net;tag=39291\n"
       "Max-Forwards: 23\n"
       "Call-ID: ltgtruri.1@192.0.2.5\n"
       "CSeq: 1 INVITE\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "Contact: <sip:caller@host5.example.net>\n"
       "Content-Type: application/sdp\n"
       "Content-Length: $len\n\n" +
           kSdp,
       400, ""},
      {"lwsruri",
       "INVITE sip:user@example.com; lr SIP/2.0\n"
       "To: sip:user@example.com;tag=3xfe-9921883-z9f\n"
       "From: sip:caller@example.net;tag=231413434\n"
       "Max-Forwards: 5\n"
       "Call-ID: lwsruri.asdfasdoeoi2323-asdfwrs\n"
       "CSeq: 2923420123 INVITE\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw2395\n"
       "Contact: <sip:caller@host1.example.net>\n"
       "Content-Type: application/sdp\n"
       "Content-Length: $len\n\n" +
           kSdp,
       400, ""},
      {"lwsstart",
       "INVITE  sip:user@example.com  SIP/2.0\n"
       "Max-Forwards: 8\n"
       "To: sip:user@example.com\n"
       "From: sip:caller@example.net;tag=8814\n"
       "Call-ID: lwsstart.dfknq234oi243099adsdfnawe3@example.com\n"
       "CSeq: 1893884 INVITE\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw3923\n"
       "Contact: <sip:caller@host1.example.net>\n"
       "Content-Type: application/sdp\n"
       "Content-Length: $len\n\n" +
           kSdp,
       400, ""},
      {"trws",
       "OPTIONS sip:remote-target@example.com SIP/2.0  \n"
       "Via: SIP/2.0/TCP $me;branch=z9hG4bK1324923\n"
       "Call-ID: trws.oijkws3452384@example.com\n"
       "CSeq: 1 OPTIONS\n"
       "From: sip:user@example.com;tag=5555\n"
       "To: sip:remote-target@example.com\n"
       "Max-Forwards: 70\n"
       "Content-Length: 0\n\n",
       400, ""},
      {"escruri",
       "INVITE sip:user@example.com?Route=%3Csip:example.com%3E SIP/2.0\n"
       "To: sip:user@example.com\n"
       "From: sip:caller@example.net;tag=341518\n"
       "Max-Forwards: 7\n"
       "Contact: <sip:caller@host39923.example.net>\n"
       "Call-ID: escruri.23940-asdfhj-aje3br-234q098w-fawerh2q-h4n5\n"
       "CSeq: 149209342 INVITE\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "Content-Type: application/sdp\n"
       "Content-Length: $len\n\n" +
           kSdp,
       400, ""},
      {"baddate",  // a Date the line has no use for: taken liberally
       "INVITE sip:user@example.com SIP/2.0\n"
       "To: sip:user@example.com\n"
       "From: sip:caller@example.net;tag=2234923\n"
       "Max-Forwards: 70\n"
       "Call-ID: baddate.239423mnsadf3j23lj42--sedfnm234\n"
       "CSeq: 1392934 INVITE\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "Date: Fri, 01 Jan 2010 16:00:00 EST\n"
       "Contact: <sip:caller@host5.example.net>\n"
       "Content-Type: application/sdp\n"
       "Content-Length: $len\n\n" +
           kSdp,
       180, ""},
      {"regbadct",
       register_ + "To: sip:user@example.com\n"
                   "From: sip:user@example.com;tag=998332\n"
                   "Max-Forwards: 70\n"
                   "Call-ID: regbadct.k345asrl3fdbv@10.0.0.1\n"
                   "CSeq: 1 REGISTER\n"
                   "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
                   "Contact: sip:user@example.com?Route=%3Csip:sip.example.com%3E\n"
                   "l: 0\n\n",
       400, ""},
      {"badaspec",
       "OPTIONS sip:user@example.org SIP/2.0\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdju43234\n"
       "Max-Forwards: 70\n"
       "From: \"Bell, Alexander\" <sip:a.g.bell@example.com>;tag=433423\n"
       "To: \"Watson, Thomas\" < sip:t.watson@example.org >\n"
       "Call-ID: badaspec.sdf0234n2nds0a099u23h3hnnw009cdkne3\n"
       "Accept: application/sdp\n"
       "CSeq: 3923239 OPTIONS\n"
       "l: 0\n\n",
       400, ""},
      {"baddn",
       "OPTIONS sip:t.watson@example.org SIP/2.0\n"
       "Via:     SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "Max-Forwards:      70\n"
       "From:    Bell, Alexander <sip:a.g.bell@example.com>;tag=43\n"
       "To:      Watson, Thomas <sip:t.watson@example.org>\n"
       "Call-ID: baddn.31415@c.example.com\n"
       "Accept: application/sdp\n"
       "CSeq:    3923239 OPTIONS\n"
       "l: 0\n\n",
       400, ""},
      {"badvers",
       "OPTIONS sip:t.watson@example.org SIP/7.0\n"
       "Via:     SIP/7.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "Max-Forwards:     70\n"
       "From:    A. Bell <sip:a.g.bell@example.com>;tag=qweoiqpe\n"
       "To:      T. Watson <sip:t.watson@example.org>\n"
       "Call-ID: badvers.31417@c.example.com\n"
       "CSeq:    1 OPTIONS\n"
       "l: 0\n\n",
       505, ""},
      {"mismatch01",
       "OPTIONS sip:user@example.com SIP/2.0\n"
       "To: sip:j.user@example.com\n"
       "From: sip:caller@example.net;tag=34525\n"
       "Max-Forwards: 6\n"
       "Call-ID: mismatch01.dj0234sxdfl3\n"
       "CSeq: 8 INVITE\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "l: 0\n\n",
       400, ""},
      {"mismatch02",
       "NEWMETHOD sip:user@example.com SIP/2.0\n"
       "To: sip:j.user@example.com\n"
       "From: sip:caller@example.net;tag=34525\n"
       "Max-Forwards: 6\n"
       "Call-ID: mismatch02.dj0234sxdfl3\n"
       "CSeq: 8 INVITE\n"
       "Contact: <sip:caller@host.example.net>\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "Content-Type: application/sdp\n"
       "l: $len\n\n" +
           kSdp,
       400, ""},
      {"bigcode",
       "SIP/2.0 4294967301 better not break the receiver\n"
       "Via: SIP/2.0/UDP 192.0.2.105;branch=z9hG4bK2398ndaoe\n"
       "Call-ID: bigcode.asdof3uj203asdnf3429uasdhfas3ehjasdfas9i\n"
       "CSeq: 353494 INVITE\n"
       "From: <sip:user@example.com>;tag=39ansfi3\n"
       "To: <sip:user@example.edu>;tag=902jndnke3\n"
       "Content-Length: 0\n"
       "Contact: <sip:user@host.example.edu>\n\n",
       0, ""},

      // 3.2: transaction layer.
      {"badbranch",
       "OPTIONS sip:user@example.com SIP/2.0\n"
       "To: sip:user@example.com\n"
       "From: sip:caller@example.org;tag=33242\n"
       "Max-Forwards: 3\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bK\n"
       "Accept: application/sdp\n"
       "Call-ID: badbranch.sadonfo23i420jv0as0derf3j3n\n"
       "CSeq: 8 OPTIONS\n"
       "l: 0\n\n",
       200, ""},

      // 3.3: application layer.
      {"insuf",
       "INVITE sip:user@example.com SIP/2.0\n"
       "CSeq: 193942 INVITE\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdj.insuf\n"
       "Content-Type: application/sdp\n"
       "l: $len\n\n" +
           kSdp,
       400, ""},
      {"unkscm",
       "OPTIONS nobodyknowsthisscheme:totallyopaquecontent SIP/2.0\n"
       "To: sip:user@example.com\n"
       "From: sip:caller@example.net;tag=384\n"
       "Max-Forwards: 3\n"
       "Call-ID: unkscm.nasdfasser0q239nwsdfasdkl34\n"
       "CSeq: 3923423 OPTIONS\n"
       "Via: SIP/2.0/TCP $me;branch=z9hG4bKkdjuw\n"
       "Content-Length: 0\n\n",
       416, ""},
      {"novelsc",
       "OPTIONS soap.beep://192.0.2.103:3002 SIP/2.0\n"
       "To: sip:user@example.com\n"
       "From: sip:caller@example.net;tag=384\n"
       "Max-Forwards: 3\n"
       "Call-ID: novelsc.asdfasser0q239nwsdfasdkl34\n"
       "CSeq: 3923423 OPTIONS\n"
       "Via: SIP/2.0/TCP $me;branch=z9hG4bKkdjuw\n"
       "Content-Length: 0\n\n",
       416, ""},
      {"unksm2",
       register_ + "To: isbn:2983792873\n"
                   "From: <http://www.example.com>;tag=3234233\n"
                   "Call-ID: unksm2.daksdj@hyphenated-host.example.com\n"
                   "CSeq: 234902 REGISTER\n"
                   "Max-Forwards: 70\n"
                   "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
                   "Contact: <name:John_Smith>\n"
                   "l: 0\n\n",
       400, ""},  // libre reads no From of another scheme: answered as unreadable
      {"bext01",
       "OPTIONS sip:user@example.com SIP/2.0\n"
       "To: sip:j_user@example.com\n"
       "From: sip:caller@example.net;tag=242etr\n"
       "Max-Forwards: 6\n"
       "Call-ID: bext01.0ha0isndaksdj\n"
       "Require: nothingSupportedHere\n"
       "Proxy-Require: noProxiesSupportThis, nothingSupportedHere\n"
       "Supported: nothingSupportedHere, notSupportedHereEither\n"
       "CSeq: 8 OPTIONS\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "l: 0\n\n",
       420, "Unsupported: nothingSupportedHere"},
      {"invut",
       "INVITE sip:user@example.com SIP/2.0\n"
       "Contact: <sip:caller@host5.example.net>\n"
       "To: sip:j.user@example.com\n"
       "From: sip:caller@example.net;tag=8392034\n"
       "Max-Forwards: 70\n"
       "Call-ID: invut.0ha0isndaksdjadsfij34n23d\n"
       "CSeq: 235448 INVITE\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "Content-Type: application/unknownformat\n"
       "Content-Length: $len\n\n"
       "<audio>\n"
       " <pcmu port=\"443\"/>\n"
       "</audio>\n",
       415, "Accept: application/sdp"},
      {"regaut01",
       register_ + "To: sip:j.user@example.com\n"
                   "From: sip:j.user@example.com;tag=87321hj23128\n"
                   "Max-Forwards: 8\n"
                   "Call-ID: regaut01.0ha0isndaksdj\n"
                   "CSeq: 9338 REGISTER\n"
                   "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
                   "Authorization: NoOneKnowsThisScheme opaque-data=here\n"
                   "Content-Length:0\n\n",
       405, ""},
      {"multi01",
       "INVITE sip:user@company.com SIP/2.0\n"
       "Contact: <sip:caller@host25.example.net>\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "Max-Forwards: 70\n"
       "CSeq: 5 INVITE\n"
       "Call-ID: multi01.98asdh@192.0.2.1\n"
       "CSeq: 59 INVITE\n"
       "Call-ID: multi01.98asdh@192.0.2.2\n"
       "From: sip:caller@example.com;tag=3413415\n"
       "To: sip:user@example.com\n"
       "To: sip:other@example.net\n"
       "From: sip:caller@example.net;tag=2923420123\n"
       "Content-Type: application/sdp\n"
       "l: $len\n"
       "Contact: <sip:caller@host36.example.net>\n"
       "Max-Forwards: 5\n\n" +
           kSdp,
       400, ""},
      {"mcl01",
       "OPTIONS sip:user@example.com SIP/2.0\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bK293423\n"
       "To: sip:user@example.com\n"
       "From: sip:other@example.net;tag=3923942\n"
       "Call-ID: mcl01.fhn2323orihawfdoa3o4r52o3irsdf\n"
       "CSeq: 15932 OPTIONS\n"
       "Content-Length: 13\n"
       "Max-Forwards: 60\n"
       "Content-Length: 5\n"
       "Content-Type: text/plain\n\n"
       "There's no way to know how many octets are supposed to be here.\n",
       400, ""},
      {"bcast",
       "SIP/2.0 200 OK\n"
       "Via: SIP/2.0/UDP 192.0.2.198;branch=z9hG4bK1324923\n"
       "Via: SIP/2.0/UDP 255.255.255.255;branch=z9hG4bK1saber23\n"
       "Call-ID: bcast.0384840201234ksdfak3j2erwedfsASdf\n"
       "CSeq: 35 INVITE\n"
       "From: sip:user@example.com;tag=11141343\n"
       "To: sip:user@example.edu;tag=2229\n"
       "Content-Length: $len\n"
       "Content-Type: application/sdp\n"
       "Contact: <sip:user@192.0.2.198>\n\n" +
           kSdp,
       0, ""},
      {"zeromf",  // the line is the request's target: it takes it
       "OPTIONS sip:user@example.com SIP/2.0\n"
       "Call-ID: zeromf.3u4kdjnsq0ks7ndjf@example.com\n"
       "CSeq: 39234321 OPTIONS\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw2349i\n"
       "Max-Forwards: 0\n"
       "To: sip:user@example.com\n"
       "From: sip:caller@example.net;tag=3ghsd41\n"
       "Content-Length: 0\n\n",
       200, ""},
      {"cparam01",
       register_ + "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
                   "Max-Forwards: 70\n"
                   "From: sip:watson@example.com;tag=DkfVgjkrtMwaerKKpe\n"
                   "To: sip:watson@example.com\n"
                   "Call-ID: cparam01.70710@saturn.example.com\n"
                   "CSeq: 2 REGISTER\n"
                   "Contact: sip:+19725552222@gw1.example.net;unknownparam\n"
                   "l: 0\n\n",
       405, ""},
      {"cparam02",
       register_ + "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
                   "Max-Forwards: 70\n"
                   "From: sip:watson@example.com;tag=838293\n"
                   "To: sip:watson@example.com\n"
                   "Call-ID: cparam02.70710@saturn.example.com\n"
                   "CSeq: 3 REGISTER\n"
                   "Contact: <sip:+19725552222@gw1.example.net;unknownparam>\n"
                   "l: 0\n\n",
       405, ""},
      {"regescrt",
       register_ + "To: sip:user@example.com\n"
                   "From: sip:user@example.com;tag=8\n"
                   "Max-Forwards: 70\n"
                   "Call-ID: regescrt.k345asrl3fdbv@192.0.2.1\n"
                   "CSeq: 14398234 REGISTER\n"
                   "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
                   "M: <sip:user@example.com?Route=%3Csip:sip.example.com%3E>\n"
                   "L:0\n\n",
       405, ""},
      {"sdp01",
       "INVITE sip:user@example.com SIP/2.0\n"
       "To: sip:j_user@example.com\n"
       "Contact: <sip:caller@host15.example.net>\n"
       "From: sip:caller@example.net;tag=234\n"
       "Max-Forwards: 5\n"
       "Call-ID: sdp01.ndaksdj9342dasdd\n"
       "Accept: text/nobodyKnowsThis\n"
       "CSeq: 8 INVITE\n"
       "Via: SIP/2.0/UDP $me;branch=z9hG4bKkdjuw\n"
       "Content-Length: $len\n"
       "Content-Type: application/sdp\n\n" +
           kSdp,
       406, "Accept: application/sdp"},

      // 3.4: backward compatibility.
      {"inv2543",
       "INVITE sip:UserB@example.com SIP/2.0\n"
       "Via: SIP/2.0/UDP $me\n"
       "From: <sip:+13035551111@ift.client.example.net;user=phone>\n"
       "Record-Route: <sip:UserB@example.com;maddr=ss1.example.com>\n"
       "To: sip:+16505552222@ss1.example.net;user=phone\n"
       "Call-ID: inv2543.1717@ift.client.example.com\n"
       "CSeq: 56 INVITE\n"
       "Content-Type: application/sdp\n\n" +
           kSdp,
       180, ""},
  };
}

// The message as it goes on the wire: CRLF line ends, addresses and length filled in.
std::string Wire(std::string text, const peers::SipSocket& from, std::uint16_t rtpPort) {
  auto fill = [&text](const std::string& field, const std::string& value) {
    for (std::size_t at = text.find(field); at != std::string::npos; at = text.find(field, at)) {
      text.replace(at, field.size(), value);
    }
  };
  fill("$me", from.Address());
  fill("$rtp", std::to_string(rtpPort));
  fill("<NUL>", std::string(1, '\0'));
  std::string wire;
  for (char c : text) {
    if (c == '\n') wire += '\r';
    wire += c;
  }
  std::size_t body = wire.find("\r\n\r\n");
  std::string length = body == std::string::npos ? "0" : std::to_string(wire.size() - body - 4);
  std::size_t at = wire.find("$len");
  if (at != std::string::npos) wire.replace(at, 4, length);
  return wire;
}

TEST_F(SipLineTest, TheTortureMessagesOfRfc4475GetTheirAnswersAndNoneVotes) {
  OpenLine();
  std::size_t offers = 0;
  for (const Torture& torture : Messages()) {
    SCOPED_TRACE(torture.name);
    peers::SipSocket peer;
    peer.SendRaw(sipPort_, Wire(torture.message, peer, rtp_.Port()));
    if (torture.status == 0) {
      EXPECT_FALSE(peer.Await("SIP/2.0", 300ms));
      continue;
    }
    std::optional<std::string> answer = peer.AwaitStatus(180, 5s);
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_EQ(peers::StatusOf(*answer), torture.status) << *answer;
    if (!torture.mustHave.empty()) {
      EXPECT_NE(answer->find(torture.mustHave), std::string::npos) << *answer;
    }
    if (torture.status == 180) {
      tapi::ProviderCallId call = events_.WaitForOffer(offers++);
      ASSERT_NE(call, 0u);
      ASSERT_EQ(line_->Drop(call), 0);
      std::optional<std::string> busy = peer.Await("SIP/2.0 486");
      ASSERT_TRUE(busy);
      peer.Send(sipPort_, RawAckFor(*busy, "sip:user@example.com"));
      line_->Release(call);
    }
    EXPECT_EQ(events_.Count(LineEvent::kOffered), offers);
  }
  // And the line still takes a call, and heard no key in all of it.
  peers::SipSocket caller;
  caller.Send(sipPort_,
              RawInvite(sipPort_, caller, "after@127.0.0.1", "<sip:555@127.0.0.1>;tag=after"),
              RawOffer(rtp_.Port()));
  tapi::ProviderCallId call = events_.WaitForOffer(offers);
  ASSERT_NE(call, 0u);
  EXPECT_EQ(line_->CallerID(call), "555");
  ASSERT_EQ(line_->Drop(call), 0);
  std::optional<std::string> busy = caller.Await("SIP/2.0 486");
  ASSERT_TRUE(busy);
  caller.Send(sipPort_, RawAckFor(*busy, "sip:quorvane@127.0.0.1"));
  line_->Release(call);
  EXPECT_EQ(events_.Count(LineEvent::kDigit), 0u);
}

// A request libre cannot read has no transaction to absorb its retransmissions: each gets
// the answer again, and standard error tells of it once.
TEST_F(SipLineTest, AnUnreadableRequestRetransmittedIsAnsweredEachTimeAndToldOnce) {
  peers::StderrTap said(folder_.File("stderr.txt"));
  OpenLine();
  peers::SipSocket peer;
  std::string request = Wire(
      "OPTIONS sip:t.watson@example.org SIP/7.0\nVia: SIP/7.0/UDP $me;branch=z9hG4bKkdjuw\n"
      "From: <sip:a@example.com>;tag=q\nTo: <sip:t.watson@example.org>\nCall-ID: again\n"
      "CSeq: 1 OPTIONS\nl: 0\n\n",
      peer, rtp_.Port());
  for (int copy = 0; copy < 3; ++copy) {
    peer.SendRaw(sipPort_, request);
    std::optional<std::string> answer = peer.AwaitFinal();
    ASSERT_TRUE(answer);
    EXPECT_EQ(peers::StatusOf(*answer), 505);
  }
  line_->Close();
  std::string text = said.Text();
  std::size_t first = text.find("505 Version Not Supported");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("505 Version Not Supported", first + 1), std::string::npos) << text;
}

// The video stream whose rtpmap the line cannot read is declined in the answer, and the
// call goes on with its audio.
TEST_F(SipLineTest, AnOfferIsJudgedByItsAudioStream) {
  OpenLine();
  peers::SipSocket caller;
  caller.Send(sipPort_, RawInvite(sipPort_, caller, "lpc@127.0.0.1", "<sip:555@127.0.0.1>;tag=lpc"),
              Wire(kSdp, caller, rtp_.Port()));
  tapi::ProviderCallId call = events_.WaitForOffer();
  ASSERT_NE(call, 0u);
  ASSERT_EQ(line_->Answer(call), 0);
  std::optional<std::string> ok = caller.Await("SIP/2.0 200");
  ASSERT_TRUE(ok);
  std::string answer = ok->substr(ok->find("\r\n\r\n"));
  EXPECT_NE(answer.find("m=audio "), std::string::npos) << answer;
  EXPECT_EQ(answer.find("m=audio 0 "), std::string::npos) << answer;
  EXPECT_NE(answer.find("m=video 0 "), std::string::npos) << answer;
  std::string dialog = "From: <sip:555@127.0.0.1>;tag=lpc\nTo: " + peers::HeaderOf(*ok, "To") +
                       "\nCall-ID: lpc@127.0.0.1\nMax-Forwards: 70\n";
  caller.Send(sipPort_, "ACK sip:quorvane@127.0.0.1 SIP/2.0\n" + RawVia(caller, "lpcack") + dialog +
                            "CSeq: 1 ACK\n");
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_CONNECTED));
  ASSERT_TRUE(rtp_.WaitFor([](const auto& packets) { return !packets.empty(); }, 5s));
  caller.Send(sipPort_, "BYE sip:quorvane@127.0.0.1 SIP/2.0\n" + RawVia(caller, "lpcbye") + dialog +
                            "CSeq: 2 BYE\n");
  EXPECT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  line_->Release(call);
}

}  // namespace
}  // namespace sipline
