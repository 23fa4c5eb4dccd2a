#pragma once

// The search report of the protocol's documentation: one camera, two
// addresses, every field the tool reads.
inline constexpr const char* SAMPLE_SEARCH_REPORT = R"(<?xml version="1.0" encoding="UTF-8"?>
<multicastSearchResult>
  <searchId>4711</searchId>
  <mac>00:1a:2b:3c:4d:5e</mac>
  <tcpIp>
    <ipAddr>
      <item><ip>192.168.1.64</ip><mask>255.255.255.0</mask></item>
      <item><ip>169.254.10.20</ip><mask>255.255.0.0</mask></item>
    </ipAddr>
  </tcpIp>
  <port><dataPort>6036</dataPort><httpPort>80</httpPort></port>
  <productInfo>
    <productSeries>KRV-IPC</productSeries>
    <devName>Front door</devName>
    <productModel>IPC2124</productModel>
    <softwareVer>4.0.1beta</softwareVer>
    <build>210</build>
  </productInfo>
</multicastSearchResult>
)";
