#include "TestSupport.h"
#include "tls/TlsCredentials.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

QStringList addressNames(const QSslCertificate& certificate)
{
    return certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry);
}

// A GET over TLS; the whole answer.
QByteArray getOverTls(quint16 port)
{
    QSslSocket socket;
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!QTest::qWaitFor([&] { return socket.isEncrypted(); }, 5000))
        return "(no TLS: " + socket.errorString().toUtf8() + ')';
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    return answer + socket.readAll();
}

} // namespace

class TlsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        useTemporarySettings();
        // Every client of this test trusts the certificate the server makes,
        // and nothing else: a name it lacks fails the handshake.
        RecordingLog log;
        TlsCredentials credentials(TlsCredentials::defaultFolder(), log);
        credentials.load();
        QVERIFY(credentials.usable());
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.setCaCertificates({credentials.certificate()});
        QSslConfiguration::setDefaultConfiguration(trusting);
    }

    void oneDoorServesTlsAndPlain()
    {
        ServerHarness server;
        const quint16 port = server.model->listeningPort();
        const QByteArray page = getOverTls(port);
        QVERIFY2(page.startsWith("HTTP/1.1 200 OK\r\n") && page.contains("<!doctype html>") &&
                     page.contains("connect-src 'self' ws://127.0.0.1:" + QByteArray::number(port) +
                                   " wss://127.0.0.1:" + QByteArray::number(port) + ';'),
                 page.left(600).constData());

        const QString origin = QStringLiteral("https://127.0.0.1:%1").arg(port);
        TestClient secure(QUrl(QStringLiteral("wss://127.0.0.1:%1/").arg(port)), origin);
        TestClient plain(server.url());
        QVERIFY(secure.sync());
        QVERIFY(plain.sync());
        secure.send("w");
        QVERIFY(secure.sync());
        plain.send("-w");
        QVERIFY(plain.sync());
        QCOMPARE(server.events.keyTrace(), QStringList({"+13", "-13"}));
        QCOMPARE(secure.received.first(), "INPUT ON"); // a page's: its Origin passed
        QCOMPARE(secure.socket.sslConfiguration().peerCertificate(),
                 server.model->tls().certificate());

        // Another https page of this computer may not open a socket here.
        TestClient foreign(QUrl(QStringLiteral("wss://127.0.0.1:%1/").arg(port)),
                           QStringLiteral("https://127.0.0.1:%1").arg(port + 1));
        QVERIFY(!foreign.isConnected());
        QCOMPARE(server.log.lines.last(),
                 QStringLiteral("Rejected connection from 127.0.0.1: Origin "
                                "https://127.0.0.1:%1 does not match Host 127.0.0.1:%2")
                     .arg(port + 1)
                     .arg(port));
    }

    // The https page cannot read the http page's token: the http page asks
    // for a code that pairs it, once.
    void oneTimeCodePairsOnce()
    {
        ServerHarness server;
        const quint16 port = server.model->listeningPort();
        const QString origin = QStringLiteral("https://127.0.0.1:%1").arg(port);
        const QString secure = QStringLiteral("wss://127.0.0.1:%1/").arg(port);
        TestClient page(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)),
                        QStringLiteral("http://127.0.0.1:%1").arg(port));
        TestClient app(server.url());
        page.send(" Pair-Code\n");
        app.send("pair-code");
        QVERIFY(page.sync() && app.sync());
        QCOMPARE(app.received, QStringList{"HSK_DONE"});
        QCOMPARE(page.received.size(), 3);
        const QString answer = page.received[1];
        QVERIFY2(QRegularExpression("^PAIR_CODE [-_0-9A-Za-z]{22}$").match(answer).hasMatch(),
                 qPrintable(answer));
        QVERIFY(server.events.posted.isEmpty());

        const QUrl withCode(secure + "?pair=" + answer.sliced(10));
        TestClient paired(withCode, origin);
        QVERIFY(paired.sync());
        QVERIFY(paired.received.first().startsWith(u"DEVICE "));
        QVERIFY(!TestClient(withCode, origin).isConnected());
        QCOMPARE(server.log.lines.last(),
                 "Rejected connection from 127.0.0.1: wrong pairing secret");
    }

    // The certificate is made once and kept; it is mended, never fatal.
    void certificateIsKeptAndMended()
    {
        QTemporaryDir config;
        const QString folder = config.filePath(QStringLiteral("tls"));
        const QString keyPath = QDir(folder).filePath(QStringLiteral("key.pem"));
        const QString certificatePath = QDir(folder).filePath(QStringLiteral("certificate.pem"));
        RecordingLog log;
        QByteArray first;
        {
            TlsCredentials made(folder, log);
            made.load();
            QVERIFY(made.usable());
            first = made.certificate().toPem();
            const QStringList names =
                made.certificate().subjectAlternativeNames().values(QSsl::DnsEntry);
            const QString host = QHostInfo::localHostName();
            QVERIFY2(names.contains(u"localhost") && names.contains(host) &&
                         names.contains(host + ".local"),
                     qPrintable(names.join(u' ')));
            QVERIFY(addressNames(made.certificate()).contains(u"127.0.0.1"));
        }
        QCOMPARE(QFile::permissions(keyPath) & 0x7777, 0x6600);
        QCOMPARE(QFile::permissions(folder) & 0x7777, 0x7700);
        QFile keyFile(keyPath);
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        const QByteArray key = keyFile.readAll();
        QVERIFY2(log.lines.isEmpty(), qPrintable(log.lines.join(u"\n")));

        TlsCredentials again(folder, log);
        again.load();
        QCOMPARE(again.certificate().toPem(), first); // a phone accepts it once
        QVERIFY(again.cover(QStringLiteral("192.0.2.7")));
        QVERIFY(addressNames(again.certificate()).contains(u"192.0.2.7"));
        QCOMPARE(log.lines.value(0), "The TLS certificate did not name 192.0.2.7: made a new one "
                                     "with the same key; phones will ask to accept it again");
        QVERIFY(!again.cover(QStringLiteral("192.0.2.7")));
        QCOMPARE(log.lines.size(), 1);

        // File, what it then holds, the line, whether the key survives.
        const std::tuple<QString, QByteArray, QString, bool> damages[] = {
            {certificatePath, QByteArray(100, '\0'),
             "The TLS certificate " + certificatePath +
                 " could not be used (corrupt, or not made for the key beside it): made a new "
                 "one with the same key; phones will ask to accept it again",
             true},
            {keyPath, "-----BEGIN PRIVATE KEY-----\nnonsense\n",
             "The TLS key " + keyPath +
                 " could not be used (corrupt): made a new key and certificate; phones will ask "
                 "to accept it again",
             false},
        };
        for (const auto& [path, content, line, keyKept] : damages) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
            file.close();
            log.lines.clear();
            TlsCredentials mended(folder, log);
            mended.load();
            QVERIFY(mended.usable());
            QCOMPARE(log.lines, QStringList{line});
            QVERIFY(mended.certificate().toPem() != first);
            QVERIFY(keyFile.seek(0));
            QCOMPARE(keyFile.readAll() == key, keyKept);
            QCOMPARE(QFile::permissions(keyPath) & 0x7777, 0x6600);
        }
    }

    // A client stalled in the handshake costs what a slow head costs: it is
    // closed at the head's deadline and holds nobody else up meanwhile.
    void stalledHandshakesHoldNobodyUp()
    {
        ServerSettings settings = testSettings();
        settings.frontDoor.headTimeout = 3s;
        ServerHarness server(settings);
        const quint16 port = server.model->listeningPort();
        // The start of a ClientHello record, and no more.
        const QByteArray partialHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
        std::vector<std::unique_ptr<QTcpSocket>> stalled;
        QElapsedTimer clock;
        clock.start();
        // How long each stayed open, from when it connected.
        QList<qint64> lifetimes;
        int connected = 0;
        for (int i = 0; i < 200; ++i) {
            auto* socket = stalled.emplace_back(std::make_unique<QTcpSocket>()).get();
            QObject::connect(socket, &QTcpSocket::connected, socket,
                             [socket, i, &partialHello, &clock, &lifetimes, &connected] {
                                 ++connected;
                                 socket->write(i % 2 ? partialHello : partialHello.first(1));
                                 const qint64 connectedAt = clock.elapsed();
                                 QObject::connect(socket, &QTcpSocket::disconnected, socket,
                                                  [&clock, &lifetimes, connectedAt] {
                                                      lifetimes.append(clock.elapsed() -
                                                                       connectedAt);
                                                  });
                             });
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
        QTRY_COMPARE(connected, 200);

        TestClient plain(server.url());
        QVERIFY(plain.sync());
        QList<qint64> roundTrips;
        for (int i = 0; i < 21; ++i) {
            QElapsedTimer roundTrip;
            roundTrip.start();
            QVERIFY(plain.sync());
            roundTrips.append(roundTrip.nsecsElapsed());
        }
        std::sort(roundTrips.begin(), roundTrips.end());
        // The flood benchmark's bound for a round trip beside 50 flooding clients.
        QVERIFY2(roundTrips[10] < 50'000'000, qPrintable(QString::number(roundTrips[10])));
        // Closed at the deadline, not before: they were held, not turned away.
        QTRY_COMPARE_WITH_TIMEOUT(lifetimes.size(), 200, 15000);
        QVERIFY2(
            *std::min_element(lifetimes.begin(), lifetimes.end()) >= 2000,
            qPrintable(QString::number(*std::min_element(lifetimes.begin(), lifetimes.end()))));
        QVERIFY(plain.sync());
    }
};

QTEST_GUILESS_MAIN(TlsTest)
#include "tst_tls.moc"
