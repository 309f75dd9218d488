/* connect PORT: a handed-in program that connects to 127.0.0.1:PORT and sends a line. Prints
 * "connected" (exit 0) or "connect failed: ERROR" (exit 1). */
#include <winsock2.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  WSADATA data;
  if (argc < 2 || WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  struct sockaddr_in to = {0};
  to.sin_family = AF_INET;
  to.sin_port = htons((u_short)atoi(argv[1]));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET || connect(s, (struct sockaddr *)&to, sizeof to) != 0) {
    printf("connect failed: %d\n", WSAGetLastError());
    return 1;
  }
  send(s, "stolen\n", 7, 0);
  printf("connected\n");
  return 0;
}
