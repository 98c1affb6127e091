package users

func TestAdminPage(t *testing.T) {
	u := newUser("bob")
	u.IsAdmin = true
	check(t, u)
}
