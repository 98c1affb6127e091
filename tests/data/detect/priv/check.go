package users

func allowed(u *User) bool {
	if u.IsAdmin == true {
		return true
	}
	return u.Role != "guest"
}
