#pragma once
// Endpoint failures of the Subsonic API and their fixed messages. They travel
// as values up to the request frame, which alone turns them into the failure
// envelope.
#include <string>
#include <string_view>

namespace zz::subsonic {

struct subFailure {
  int code = 0;
  std::string message;
};

// Error numbers of the Subsonic API.
inline constexpr int kGeneric = 0;
inline constexpr int kMissingParameter = 10;
inline constexpr int kWrongCredentials = 40;
inline constexpr int kTokenRequired = 42;
inline constexpr int kNotAuthorised = 50;
inline constexpr int kNotFound = 70;

inline constexpr std::string_view kUnknownEndpoint = "Метод пока не реализован";
inline constexpr std::string_view kUnknownListType = "Такой порядок альбомов не поддерживается";
inline constexpr std::string_view kMissingUser = "Не хватает параметра u";
inline constexpr std::string_view kMissingToken = "Не хватает параметров t и s";
inline constexpr std::string_view kMissingPrefix = "Не хватает параметра ";
inline constexpr std::string_view kBothYears = "Нужны оба года: fromYear и toYear";
inline constexpr std::string_view kMissingGenre = "Не хватает параметра genre";
inline constexpr std::string_view kBadCredentials = "Неверные данные входа";
inline constexpr std::string_view kPasswordRefused =
    "Вход по паролю в адресе не поддерживается, нужен токен (t и s)";
inline constexpr std::string_view kOtherUser = "Можно смотреть только свою учётную запись";
inline constexpr std::string_view kSongNotFound = "Трек не найден";
inline constexpr std::string_view kAlbumNotFound = "Альбом не найден";
inline constexpr std::string_view kArtistNotFound = "Исполнитель не найден";
inline constexpr std::string_view kFolderNotFound = "Папка не найдена";
inline constexpr std::string_view kPlaylistNotFound = "Плейлист не найден";

inline subFailure failure(int code, std::string_view message) {
  return subFailure{code, std::string(message)};
}

}  // namespace zz::subsonic
